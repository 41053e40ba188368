// SM3 hash (GB/T 32905-2016, GM/T 0004-2012): the compression function and the streaming update and
// finish that the token library and the client codec both wrap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostcrypto {
namespace sm3 {

constexpr size_t kBlockSize = 64;
constexpr size_t kDigestSize = 32;

// Field order and widths are those both libraries document for their SM3 contexts.
struct context {
    uint32_t total[2];   // bytes fed so far: low word, high word
    uint32_t state[8];   // chaining value A..H
    uint8_t buffer[64];  // bytes of the current, incomplete block
};

// total = 0, state = the standard's initial value, buffer cleared.
void init(context* ctx);
// Feeds length bytes: whole blocks straight from data, the rest kept in the buffer.
void update(context* ctx, const uint8_t* data, size_t length);
// Pads, compresses the last block or blocks and writes the digest; the context holds the padded state.
void finish(context* ctx, uint8_t digest[kDigestSize]);
// The compression function over nblocks consecutive 64-byte blocks.
void compress_blocks(uint32_t state[8], const uint8_t* data, size_t nblocks);

}  // namespace sm3
}  // namespace hostcrypto
