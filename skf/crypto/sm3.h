// SM3 hash (GB/T 32905-2016).
#pragma once

#include <cstddef>
#include <cstdint>

namespace skf {

struct sm3_context {
    uint32_t total[2];   // bytes fed so far: low word, high word
    uint32_t state[8];   // chaining value A..H
    uint8_t buffer[64];  // bytes of the current, incomplete block
};

void sm3_init(sm3_context* ctx);
// A length of 0 or below does nothing.
void sm3_update(sm3_context* ctx, const uint8_t* data, int32_t length);
void sm3_compress(sm3_context* ctx, const uint8_t block[64]);
void sm3_finish(sm3_context* ctx, uint8_t digest[32]);
// One-shot digest; its own context is wiped afterwards.
void sm3_digest(const uint8_t* data, int32_t length, uint8_t digest[32]);

}  // namespace skf
