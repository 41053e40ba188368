// Thin pass-throughs to four device operations, each through the device proxy, which first finds
// the device in the reader manager's list. None of them touches last_status_word.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace skf {

class device_base;

// 0 with the transport type in *type; 1 when the device is not listed (*type unchanged).
int32_t dev_transport_type(device_base* device, uint32_t* type);
// The operation's result; 1 when the device is not listed.
int32_t dev_query_max_transfer(device_base* device, uint32_t* value);
int32_t dev_vendor_control(device_base* device, uint32_t on);
int32_t dev_exchange_sectors(device_base* device, uint32_t alg_id, uint32_t encrypt, uint32_t app_id,
                             uint32_t cont_id, uint32_t key_id, uint32_t first_chunk, const BYTE* iv,
                             uint32_t iv_length, const BYTE* in, uint32_t in_length, BYTE* out,
                             uint32_t* out_length);

// The fixed-direction forms of the fast cipher path: direction 1 (encrypt) and 0 (decrypt).
int32_t dev_encrypt_sectors(device_base* device, uint32_t alg_id, uint32_t app_id, uint32_t cont_id,
                            uint32_t key_id, uint32_t first_chunk, const BYTE* iv, uint32_t iv_length,
                            const BYTE* in, uint32_t in_length, BYTE* out, uint32_t* out_length);
int32_t dev_decrypt_sectors(device_base* device, uint32_t alg_id, uint32_t app_id, uint32_t cont_id,
                            uint32_t key_id, uint32_t first_chunk, const BYTE* iv, uint32_t iv_length,
                            const BYTE* in, uint32_t in_length, BYTE* out, uint32_t* out_length);

}  // namespace skf
