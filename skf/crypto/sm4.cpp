/*
 * Wraps the shared SM4 core in a context that carries the round keys. The key set-up alone decides
 * the direction of the block and ECB calls, so it must run first; CBC has a separate function for
 * each direction.
 */
#include "skf/crypto/sm4.h"

#include <cstring>

#include "hostcrypto/sm4.h"

namespace skf {

void sm4_setkey_enc(sm4_context* ctx, const uint8_t key[16]) {
    ctx->mode = 1;
    hostcrypto::sm4::expand_key(ctx->rk, key);
}

void sm4_setkey_dec(sm4_context* ctx, const uint8_t key[16]) {
    // Decryption uses the same round keys in reverse order, so the block transform itself is
    // shared.
    sm4_setkey_enc(ctx, key);
    hostcrypto::sm4::reverse_keys(ctx->rk);
}

void sm4_crypt_block(const sm4_context* ctx, const uint8_t in[16], uint8_t out[16]) {
    hostcrypto::sm4::crypt_block(ctx->rk, in, out);
}

void sm4_ecb_blocks(const sm4_context* ctx, const uint8_t* in, uint8_t* out, size_t nblocks) {
    hostcrypto::sm4::ecb_blocks(ctx->rk, in, out, nblocks);
}

void sm4_cbc_encrypt(const sm4_context* ctx, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t nblocks) {
    hostcrypto::sm4::cbc_encrypt_blocks(ctx->rk, iv, in, out, nblocks);
}

void sm4_cbc_decrypt(const sm4_context* ctx, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t nblocks) {
    hostcrypto::sm4::cbc_decrypt_blocks(ctx->rk, iv, in, out, nblocks);
}

void sm4_crypt_ecb(const uint8_t key[16], uint8_t* buffer, int32_t length, int32_t direction) {
    sm4_context ctx;
    if (direction == 1)
        sm4_setkey_enc(&ctx, key);
    else
        sm4_setkey_dec(&ctx, key);
    // Rounds up to whole blocks: a length of 17 processes 2 blocks, 32 bytes of the buffer.
    if (length > 0) sm4_ecb_blocks(&ctx, buffer, buffer, (static_cast<size_t>(length) + 15) / 16);
    std::memset(&ctx, 0, sizeof(ctx));
}

}  // namespace skf
