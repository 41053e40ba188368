/*
 * Pads data to whole blocks, checks and counts PKCS padding, and computes a truncated SM4 CBC-MAC
 * whose last block is padded by iso_pad.
 */
#include "skf/crypto/sm4_mac.h"

#include <cstring>

#include "skf/crypto/sm4.h"

namespace skf {

uint32_t iso_pad(uint8_t* buffer, uint32_t n, uint32_t block_size) {
    if (block_size == 0) return n;
    // Padding is added even to aligned data, so the marker is always present: with 16-byte blocks,
    // n = 16 gives 32 and n = 5 gives 16.
    if (n % block_size == 0) {
        buffer[n] = 0x80;
        std::memset(buffer + n + 1, 0, block_size - 1);
        return n + block_size;
    }
    buffer[n] = 0x80;
    uint32_t end = (n / block_size + 1) * block_size;
    if (n + 1 < end) std::memset(buffer + n + 1, 0, end - n - 1);
    return end;
}

uint8_t pkcs_pad_count(uint32_t block_size, uint32_t n) {
    if (block_size == 0) return 0;
    return static_cast<uint8_t>(block_size - (n % block_size));
}

int pkcs_unpad(uint32_t block_size, const uint8_t* data, uint32_t n, uint32_t* length_out) {
    if (block_size == 0 || n % block_size != 0) return 1;
    if (n == 0) return 2;
    uint8_t p = data[n - 1];
    if (p == 0 || p > block_size) return 2;
    // n is a non-zero multiple of block_size and p is at most block_size, so n - p cannot wrap.
    for (uint32_t i = n - p; i < n; ++i)
        if (data[i] != p) return 2;
    *length_out = n - p;
    return 0;
}

void sm4_mac4(const uint8_t key[16], const uint8_t iv[16], const uint8_t* message, uint32_t length,
              uint8_t mac[4]) {
    // Streams over the message instead of copying it into a fixed work area, so any length works;
    // the result is that of the padded message.
    sm4_context ctx;
    sm4_setkey_enc(&ctx, key);
    uint8_t c[16];
    std::memcpy(c, iv, 16);
    uint32_t whole = length / 16;
    for (uint32_t b = 0; b < whole; ++b) {
        for (int i = 0; i < 16; ++i) c[i] ^= message[16 * b + i];
        sm4_crypt_block(&ctx, c, c);
    }
    uint8_t last[32];
    uint32_t rest = length - whole * 16;
    if (rest) std::memcpy(last, message + whole * 16, rest);
    // rest is at most 15, so padded is 16 and one more block is chained. An empty message is
    // therefore authenticated as a single block of 0x80 and zeros.
    uint32_t padded = iso_pad(last, rest, 16);
    for (uint32_t off = 0; off < padded; off += 16) {
        for (int i = 0; i < 16; ++i) c[i] ^= last[off + i];
        sm4_crypt_block(&ctx, c, c);
    }
    std::memcpy(mac, c, 4);
    std::memset(&ctx, 0, sizeof(ctx));
}

}  // namespace skf
