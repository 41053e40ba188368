#include "skf/crypto/sm3.h"

#include <array>
#include <cstring>

namespace skf {
namespace {

constexpr uint32_t kIV[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                             0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};

constexpr uint32_t rotl(uint32_t x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

// Tj rotated left by j mod 32.
constexpr std::array<uint32_t, 64> make_t() {
    std::array<uint32_t, 64> t{};
    for (int j = 0; j < 64; ++j) t[j] = rotl(j < 16 ? 0x79cc4519u : 0x7a879d8au, j % 32);
    return t;
}
constexpr std::array<uint32_t, 64> kT = make_t();

inline uint32_t load_be(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void store_be(uint32_t v, uint8_t* p) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}

inline uint32_t p0(uint32_t x) { return x ^ rotl(x, 9) ^ rotl(x, 17); }
inline uint32_t p1(uint32_t x) { return x ^ rotl(x, 15) ^ rotl(x, 23); }

#define SM3_FF0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_FF1(x, y, z) (((x) & (y)) | (((x) | (y)) & (z)))
#define SM3_GG0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_GG1(x, y, z) ((((y) ^ (z)) & (x)) ^ (z))

// One round; the caller renames the eight words instead of moving them.
#define SM3_ROUND(A, B, C, D, E, F, G, H, j, FF, GG)                  \
    do {                                                              \
        uint32_t a12 = rotl(A, 12);                                   \
        uint32_t ss1 = rotl(a12 + E + kT[j], 7);                      \
        uint32_t ss2 = ss1 ^ a12;                                     \
        uint32_t tt1 = FF(A, B, C) + D + ss2 + (w[j] ^ w[(j) + 4]);   \
        uint32_t tt2 = GG(E, F, G) + H + ss1 + w[j];                  \
        B = rotl(B, 9);                                               \
        F = rotl(F, 19);                                              \
        D = tt1;                                                      \
        H = p0(tt2);                                                  \
    } while (0)

#define SM3_ROUND4(j, FF, GG)                                 \
    SM3_ROUND(a, b, c, d, e, f, g, h, (j), FF, GG);           \
    SM3_ROUND(d, a, b, c, h, e, f, g, (j) + 1, FF, GG);       \
    SM3_ROUND(c, d, a, b, g, h, e, f, (j) + 2, FF, GG);       \
    SM3_ROUND(b, c, d, a, f, g, h, e, (j) + 3, FF, GG)

#define SM3_EXPAND(j) \
    w[j] = p1(w[(j) - 16] ^ w[(j) - 9] ^ rotl(w[(j) - 3], 15)) ^ rotl(w[(j) - 13], 7) ^ w[(j) - 6]
#define SM3_EXPAND4(j) \
    SM3_EXPAND(j);     \
    SM3_EXPAND((j) + 1); \
    SM3_EXPAND((j) + 2); \
    SM3_EXPAND((j) + 3)

// On x86-64 the block function is built twice and chosen at load time: with BMI2's three-operand
// rotates where the processor has them, plain otherwise.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define SM3_BLOCK_VARIANTS __attribute__((target_clones("bmi2", "default")))
#endif
#endif
#ifndef SM3_BLOCK_VARIANTS
#define SM3_BLOCK_VARIANTS
#endif

// The message expansion runs just ahead of the rounds that need it, so both overlap.
SM3_BLOCK_VARIANTS void compress_blocks(uint32_t state[8], const uint8_t* data, size_t nblocks) {
    uint32_t w[68];
    for (; nblocks > 0; --nblocks, data += 64) {
        for (int j = 0; j < 16; ++j) w[j] = load_be(data + 4 * j);

        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        SM3_ROUND4(0, SM3_FF0, SM3_GG0);
        SM3_ROUND4(4, SM3_FF0, SM3_GG0);
        SM3_ROUND4(8, SM3_FF0, SM3_GG0);
        SM3_EXPAND4(16);
        SM3_ROUND4(12, SM3_FF0, SM3_GG0);
        SM3_EXPAND4(20);
        SM3_ROUND4(16, SM3_FF1, SM3_GG1);
        SM3_EXPAND4(24);
        SM3_ROUND4(20, SM3_FF1, SM3_GG1);
        SM3_EXPAND4(28);
        SM3_ROUND4(24, SM3_FF1, SM3_GG1);
        SM3_EXPAND4(32);
        SM3_ROUND4(28, SM3_FF1, SM3_GG1);
        SM3_EXPAND4(36);
        SM3_ROUND4(32, SM3_FF1, SM3_GG1);
        SM3_EXPAND4(40);
        SM3_ROUND4(36, SM3_FF1, SM3_GG1);
        SM3_EXPAND4(44);
        SM3_ROUND4(40, SM3_FF1, SM3_GG1);
        SM3_EXPAND4(48);
        SM3_ROUND4(44, SM3_FF1, SM3_GG1);
        SM3_EXPAND4(52);
        SM3_ROUND4(48, SM3_FF1, SM3_GG1);
        SM3_EXPAND4(56);
        SM3_ROUND4(52, SM3_FF1, SM3_GG1);
        SM3_EXPAND4(60);
        SM3_ROUND4(56, SM3_FF1, SM3_GG1);
        SM3_EXPAND4(64);
        SM3_ROUND4(60, SM3_FF1, SM3_GG1);
        state[0] ^= a; state[1] ^= b; state[2] ^= c; state[3] ^= d;
        state[4] ^= e; state[5] ^= f; state[6] ^= g; state[7] ^= h;
    }
}

#undef SM3_EXPAND4
#undef SM3_EXPAND
#undef SM3_ROUND4
#undef SM3_ROUND

}  // namespace

void sm3_init(sm3_context* ctx) {
    ctx->total[0] = 0;
    ctx->total[1] = 0;
    std::memcpy(ctx->state, kIV, sizeof(kIV));
}

void sm3_compress(sm3_context* ctx, const uint8_t block[64]) { compress_blocks(ctx->state, block, 1); }

void sm3_update(sm3_context* ctx, const uint8_t* data, int32_t length) {
    if (length <= 0) return;
    uint32_t n = static_cast<uint32_t>(length);
    uint32_t left = ctx->total[0] & 0x3f;
    ctx->total[0] += n;
    if (ctx->total[0] < n) ctx->total[1] += 1;
    if (left && n >= 64 - left) {
        uint32_t fill = 64 - left;
        std::memcpy(ctx->buffer + left, data, fill);
        compress_blocks(ctx->state, ctx->buffer, 1);
        data += fill;
        n -= fill;
        left = 0;
    }
    if (n >= 64) {
        compress_blocks(ctx->state, data, n / 64);
        data += n & ~0x3fu;
        n &= 0x3f;
    }
    if (n) std::memcpy(ctx->buffer + left, data, n);
}

void sm3_finish(sm3_context* ctx, uint8_t digest[32]) {
    static const uint8_t kPadding[64] = {0x80};
    uint32_t high = (ctx->total[1] << 3) | (ctx->total[0] >> 29);
    uint32_t low = ctx->total[0] << 3;
    uint8_t bits[8];
    store_be(high, bits);
    store_be(low, bits + 4);
    uint32_t last = ctx->total[0] & 0x3f;
    uint32_t pad = last < 56 ? 56 - last : 120 - last;
    sm3_update(ctx, kPadding, static_cast<int32_t>(pad));
    sm3_update(ctx, bits, 8);
    for (int i = 0; i < 8; ++i) store_be(ctx->state[i], digest + 4 * i);
}

void sm3_digest(const uint8_t* data, int32_t length, uint8_t digest[32]) {
    sm3_context ctx;
    sm3_init(&ctx);
    sm3_update(&ctx, data, length);
    sm3_finish(&ctx, digest);
    volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(&ctx);
    for (size_t i = 0; i < sizeof(ctx); ++i) p[i] = 0;
}

}  // namespace skf
