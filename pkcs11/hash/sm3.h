// Host SM3 of the token library over the shared SM3 core.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostcrypto/sm3.h"

namespace pkcs11 {

using sm3_context = hostcrypto::sm3::context;

void sm3_starts(sm3_context* ctx);
void sm3_update(sm3_context* ctx, const uint8_t* data, size_t length);
void sm3_finish(sm3_context* ctx, uint8_t out[32]);
void sm3_digest(const uint8_t* data, size_t length, uint8_t out[32]);

}  // namespace pkcs11
