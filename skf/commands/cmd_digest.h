// Command functions of the digest family (digests computed on the token).
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace skf {

// Declares the calls for a digest computed on the token: an init, then the data either in one
// cmd_Digest call or in update calls closed by cmd_DigestFinal, which can take a last piece and
// hands out the digest.
class device_base;

int32_t cmd_DigestInit(device_base* device, ULONG hash_id, const BYTE* key, ULONG key_length, const BYTE* id,
                       ULONG id_length, ULONG display_flag);
int32_t cmd_Digest(device_base* device, const BYTE* data, ULONG length, BYTE* out, ULONG* out_length);
int32_t cmd_DigestUpdate(device_base* device, const BYTE* data, ULONG length, ULONG display_flag);
int32_t cmd_DigestFileUpdate(device_base* device, ULONG app_id, ULONG offset, ULONG length, const char* file_name);
int32_t cmd_DigestFinal(device_base* device, const BYTE* data, ULONG length, BYTE* out, ULONG* out_length);

}  // namespace skf
