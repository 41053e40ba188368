// Command functions of the MAC family (a session key on the token).
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace skf {

class device_base;

// The algorithm ID is not sent.
int32_t cmd_MacInit(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id, ULONG alg_id, const BYTE* iv,
                    ULONG iv_length, ULONG padding_type, ULONG feedback_bits);
int32_t cmd_MacUpdate(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* data,
                      ULONG length);
// *out_length in: room, out: MAC length; 3 when the reply exceeds the room.
int32_t cmd_MacFinal(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* data, ULONG length,
                     BYTE* out, ULONG* out_length);

}  // namespace skf
