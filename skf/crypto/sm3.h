// SM3 hash (GB/T 32905-2016) with the token library's interface over the shared core.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostcrypto/sm3.h"

namespace skf {

// total (bytes fed, low word then high word), state (A..H), buffer (the incomplete block).
using sm3_context = hostcrypto::sm3::context;

void sm3_init(sm3_context* ctx);
// A length of 0 or below does nothing.
void sm3_update(sm3_context* ctx, const uint8_t* data, int32_t length);
void sm3_compress(sm3_context* ctx, const uint8_t block[64]);
void sm3_finish(sm3_context* ctx, uint8_t digest[32]);
// One-shot digest; its own context is wiped afterwards.
void sm3_digest(const uint8_t* data, int32_t length, uint8_t digest[32]);

}  // namespace skf
