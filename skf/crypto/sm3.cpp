/*
 * Adapts the shared SM3 core to signed lengths and adds a one-shot digest that runs init, update
 * and finish.
 */
#include "skf/crypto/sm3.h"

namespace skf {

void sm3_init(sm3_context* ctx) { hostcrypto::sm3::init(ctx); }

void sm3_compress(sm3_context* ctx, const uint8_t block[64]) { hostcrypto::sm3::compress_blocks(ctx->state, block, 1); }

void sm3_update(sm3_context* ctx, const uint8_t* data, int32_t length) {
    // A negative length would turn into a huge size_t in the cast below.
    if (length <= 0) return;
    hostcrypto::sm3::update(ctx, data, static_cast<size_t>(length));
}

void sm3_finish(sm3_context* ctx, uint8_t digest[32]) { hostcrypto::sm3::finish(ctx, digest); }

void sm3_digest(const uint8_t* data, int32_t length, uint8_t digest[32]) {
    sm3_context ctx;
    sm3_init(&ctx);
    sm3_update(&ctx, data, length);
    sm3_finish(&ctx, digest);
    // Writing through a volatile pointer keeps the compiler from dropping the wipe.
    volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(&ctx);
    for (size_t i = 0; i < sizeof(ctx); ++i) p[i] = 0;
}

}  // namespace skf
