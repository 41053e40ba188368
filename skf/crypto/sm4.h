// SM4 block cipher (GB/T 32907-2016) with the token library's interface over the shared core: key
// schedule, ECB and CBC over whole blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skf {

struct sm4_context {
    int32_t mode;       // set to 1 by both key set-ups
    uint32_t rk[32];    // round keys in the order the transform uses them
};

void sm4_setkey_enc(sm4_context* ctx, const uint8_t key[16]);
void sm4_setkey_dec(sm4_context* ctx, const uint8_t key[16]);

// One 16-byte block under the context's round keys; in and out may be the same.
void sm4_crypt_block(const sm4_context* ctx, const uint8_t in[16], uint8_t out[16]);

// ECB over nblocks whole blocks; in and out may be the same.
void sm4_ecb_blocks(const sm4_context* ctx, const uint8_t* in, uint8_t* out, size_t nblocks);

// CBC over nblocks whole blocks with the chaining value in iv (updated for the next call).
// The context must hold encryption keys for encrypt and decryption keys for decrypt.
void sm4_cbc_encrypt(const sm4_context* ctx, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t nblocks);
void sm4_cbc_decrypt(const sm4_context* ctx, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t nblocks);

// Transforms the buffer in place in ECB mode under the key; direction 1 encrypts, anything else
// decrypts. A length that is not a multiple of 16 is rounded up: the buffer must hold the rounded length.
void sm4_crypt_ecb(const uint8_t key[16], uint8_t* buffer, int32_t length, int32_t direction);

}  // namespace skf
