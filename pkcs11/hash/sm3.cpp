/*
 * Forwards to the shared SM3 core; a context goes through starts, updates and finish, in the order
 * sm3_digest shows.
 */
#include "pkcs11/hash/sm3.h"

namespace pkcs11 {

void sm3_starts(sm3_context* ctx) { hostcrypto::sm3::init(ctx); }

void sm3_update(sm3_context* ctx, const uint8_t* data, size_t length) {
    // Empty input leaves the context as it is, and data may then be null.
    if (length == 0) return;
    hostcrypto::sm3::update(ctx, data, length);
}

void sm3_finish(sm3_context* ctx, uint8_t out[32]) { hostcrypto::sm3::finish(ctx, out); }

void sm3_digest(const uint8_t* data, size_t length, uint8_t out[32]) {
    sm3_context ctx;
    sm3_starts(&ctx);
    sm3_update(&ctx, data, length);
    sm3_finish(&ctx, out);
}

}  // namespace pkcs11
