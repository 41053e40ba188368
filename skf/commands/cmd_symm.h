// Command functions of the symmetric cipher family (a session key on the token).
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace skf {

// Declares the encryption and decryption commands, in matching sets of init, update and final. The
// same app_id, cont_id and key_id parameters recur in all of them because no context object links
// the calls.
class device_base;

int32_t cmd_EncryptInit(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* iv,
                        ULONG iv_length, ULONG padding_type, ULONG feedback_bits);
// out_length is both input and output: the room in out before the call, the reply length after
// success.
int32_t cmd_EncryptUpdate(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* data,
                          ULONG length, BYTE* out, ULONG* out_length);
int32_t cmd_EncryptFinal(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* data,
                         ULONG length, BYTE* out, ULONG* out_length);
int32_t cmd_DecryptInit(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* iv,
                        ULONG iv_length, ULONG padding_type, ULONG feedback_bits);
int32_t cmd_DecryptUpdate(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* data,
                          ULONG length, BYTE* out, ULONG* out_length);
// Takes data of its own, so a last block can go with the closing call.
int32_t cmd_DecryptFinal(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* data,
                         ULONG length, BYTE* out, ULONG* out_length);

}  // namespace skf
