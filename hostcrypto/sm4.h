// SM4 block cipher (GB/T 32907-2016, GM/T 0002-2012): the key schedule and the block, ECB and CBC
// kernels that the token library and the client codec both wrap. Round keys are 32 words in the order
// the transform uses them: encryption order, or reversed for decryption.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostcrypto {
namespace sm4 {

constexpr size_t kBlockSize = 16;
constexpr size_t kKeySize = 16;

// The standard's key expansion: encryption round keys.
void expand_key(uint32_t rk[32], const uint8_t key[kKeySize]);
// Swaps rk[i] and rk[31 - i]: encryption keys become decryption keys and back.
void reverse_keys(uint32_t rk[32]);

// One block; in and out may be the same.
void crypt_block(const uint32_t rk[32], const uint8_t in[16], uint8_t out[16]);
// nblocks independent blocks, four at a time; in and out may be the same.
void ecb_blocks(const uint32_t rk[32], const uint8_t* in, uint8_t* out, size_t nblocks);
// CBC with the chaining value in iv, updated for the next call; in and out may be the same.
// Encryption takes encryption keys, decryption decryption keys.
void cbc_encrypt_blocks(const uint32_t rk[32], uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t nblocks);
void cbc_decrypt_blocks(const uint32_t rk[32], uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t nblocks);

}  // namespace sm4
}  // namespace hostcrypto
