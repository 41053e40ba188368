/*
 * Computes SM3 digests over input that arrives in pieces. Data goes through update, which tops up
 * a partly filled buffer, compresses whole blocks straight from the caller's memory and buffers
 * the tail; finish sends its padding and length down the same route, then writes the chaining
 * value out big-endian. The context carries all state between calls, and the buffer's fill level
 * is the byte count modulo 64. So init must come before the first update, and again before a
 * context is reused after finish.
 */
#include "hostcrypto/sm3.h"

#include <cstring>

#include "hostcrypto/kernel_variants.h"

namespace hostcrypto {
namespace sm3 {
namespace {

// Chaining value before the first block, in the order a to h in which compress_body loads it.
constexpr uint32_t kIV[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                             0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};

// T_j rotated left by j mod 32, one per round.
struct round_constants {
    uint32_t t[64];
    // Being constexpr, the constructor lets the table be built at compile time, so a round needs
    // no variable rotation for its constant.
    constexpr round_constants() : t() {
        for (int j = 0; j < 64; ++j) {
            // The base changes at round 16, where compress_body also switches from SM3_XOR3 to
            // SM3_FF1 and SM3_GG1.
            uint32_t base = j < 16 ? 0x79cc4519u : 0x7a879d8au;
            // Round 33 rotates by 1, turning 0x7a879d8a into 0xf50f3b14. Rounds 0 and 32 take the
            // base as it is, because a 32-bit shift by 32 is undefined.
            int n = j % 32;
            t[j] = n ? (base << n) | (base >> (32 - n)) : base;
        }
    }
};
constexpr round_constants kT;

// The mask keeps n = 0 defined: both shifts are then by zero and x comes back unchanged. n must
// lie within 0 to 31.
HOSTCRYPTO_INLINE uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> ((32 - n) & 31)); }
// Built from single bytes, so p needs no alignment and the host's byte order does not matter.
HOSTCRYPTO_INLINE uint32_t load_be(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
HOSTCRYPTO_INLINE void store_be(uint32_t v, uint8_t* p) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
HOSTCRYPTO_INLINE uint32_t p0(uint32_t x) { return x ^ rotl(x, 9) ^ rotl(x, 17); }
HOSTCRYPTO_INLINE uint32_t p1(uint32_t x) { return x ^ rotl(x, 15) ^ rotl(x, 23); }

#define SM3_XOR3(x, y, z) ((x) ^ (y) ^ (z))
// Bitwise majority: a bit is set when at least two inputs have it. For bits 1, 0, 1 the first term
// gives 0 and (1 | 0) & 1 gives 1.
#define SM3_FF1(x, y, z) (((x) & (y)) | (((x) | (y)) & (z)))
// Bitwise choice: where x is 1 the two z terms cancel and leave y, where x is 0 the result is z.
#define SM3_GG1(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))

// One round with renamed registers: D takes TT1, H takes P0(TT2), B and F rotate in place.
#define SM3_ROUND(A, B, C, D, E, F, G, H, j, W, W1, FF, GG)                                     \
    do {                                                                                        \
        uint32_t a12 = rotl(A, 12);                                                             \
        uint32_t ss1 = rotl(a12 + E + kT.t[j], 7);                                              \
        uint32_t ss2 = ss1 ^ a12;                                                               \
        uint32_t tt1 = FF(A, B, C) + D + ss2 + (W1);                                            \
        uint32_t tt2 = GG(E, F, G) + H + ss1 + (W);                                             \
        B = rotl(B, 9);                                                                         \
        F = rotl(F, 19);                                                                        \
        D = tt1;                                                                                \
        H = p0(tt2);                                                                            \
    } while (0)

// W[j+16] from the 16-word window, written over W[j].
#define SM3_EXPAND(W0, W7, W13, W3, W10) (p1((W0) ^ (W7) ^ rotl(W13, 15)) ^ rotl(W3, 7) ^ (W10))

// Sixteen rounds from round j over the window; round r expands W[r + 16] while W[67] is still ahead.
#define SM3_ROUNDS16(j, FF, GG)                                                                 \
    SM3_ROUND(a, b, c, d, e, f, g, h, (j) + 0, w00, w00 ^ w04, FF, GG);                         \
    if ((j) + 0 < 52) w00 = SM3_EXPAND(w00, w07, w13, w03, w10);                                \
    SM3_ROUND(d, a, b, c, h, e, f, g, (j) + 1, w01, w01 ^ w05, FF, GG);                         \
    if ((j) + 1 < 52) w01 = SM3_EXPAND(w01, w08, w14, w04, w11);                                \
    SM3_ROUND(c, d, a, b, g, h, e, f, (j) + 2, w02, w02 ^ w06, FF, GG);                         \
    if ((j) + 2 < 52) w02 = SM3_EXPAND(w02, w09, w15, w05, w12);                                \
    SM3_ROUND(b, c, d, a, f, g, h, e, (j) + 3, w03, w03 ^ w07, FF, GG);                         \
    if ((j) + 3 < 52) w03 = SM3_EXPAND(w03, w10, w00, w06, w13);                                \
    SM3_ROUND(a, b, c, d, e, f, g, h, (j) + 4, w04, w04 ^ w08, FF, GG);                         \
    if ((j) + 4 < 52) w04 = SM3_EXPAND(w04, w11, w01, w07, w14);                                \
    SM3_ROUND(d, a, b, c, h, e, f, g, (j) + 5, w05, w05 ^ w09, FF, GG);                         \
    if ((j) + 5 < 52) w05 = SM3_EXPAND(w05, w12, w02, w08, w15);                                \
    SM3_ROUND(c, d, a, b, g, h, e, f, (j) + 6, w06, w06 ^ w10, FF, GG);                         \
    if ((j) + 6 < 52) w06 = SM3_EXPAND(w06, w13, w03, w09, w00);                                \
    SM3_ROUND(b, c, d, a, f, g, h, e, (j) + 7, w07, w07 ^ w11, FF, GG);                         \
    if ((j) + 7 < 52) w07 = SM3_EXPAND(w07, w14, w04, w10, w01);                                \
    SM3_ROUND(a, b, c, d, e, f, g, h, (j) + 8, w08, w08 ^ w12, FF, GG);                         \
    if ((j) + 8 < 52) w08 = SM3_EXPAND(w08, w15, w05, w11, w02);                                \
    SM3_ROUND(d, a, b, c, h, e, f, g, (j) + 9, w09, w09 ^ w13, FF, GG);                         \
    if ((j) + 9 < 52) w09 = SM3_EXPAND(w09, w00, w06, w12, w03);                                \
    SM3_ROUND(c, d, a, b, g, h, e, f, (j) + 10, w10, w10 ^ w14, FF, GG);                        \
    if ((j) + 10 < 52) w10 = SM3_EXPAND(w10, w01, w07, w13, w04);                               \
    SM3_ROUND(b, c, d, a, f, g, h, e, (j) + 11, w11, w11 ^ w15, FF, GG);                        \
    if ((j) + 11 < 52) w11 = SM3_EXPAND(w11, w02, w08, w14, w05);                               \
    SM3_ROUND(a, b, c, d, e, f, g, h, (j) + 12, w12, w12 ^ w00, FF, GG);                        \
    if ((j) + 12 < 52) w12 = SM3_EXPAND(w12, w03, w09, w15, w06);                               \
    SM3_ROUND(d, a, b, c, h, e, f, g, (j) + 13, w13, w13 ^ w01, FF, GG);                        \
    if ((j) + 13 < 52) w13 = SM3_EXPAND(w13, w04, w10, w00, w07);                               \
    SM3_ROUND(c, d, a, b, g, h, e, f, (j) + 14, w14, w14 ^ w02, FF, GG);                        \
    if ((j) + 14 < 52) w14 = SM3_EXPAND(w14, w05, w11, w01, w08);                               \
    SM3_ROUND(b, c, d, a, f, g, h, e, (j) + 15, w15, w15 ^ w03, FF, GG);                        \
    if ((j) + 15 < 52) w15 = SM3_EXPAND(w15, w06, w12, w02, w09)

// The chaining value stays in registers across the blocks; the message window is sixteen words that
// are expanded in place just ahead of the rounds that read them.
HOSTCRYPTO_INLINE void compress_body(uint32_t state[8], const uint8_t* block, size_t count) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (; count > 0; --count, block += 64) {
        // The window starts as W[0] to W[15]. Round 0 is followed by writing W[16] over w00, so
        // round 12 finds W[12] ^ W[16] as w12 ^ w00.
        uint32_t w00 = load_be(block), w01 = load_be(block + 4), w02 = load_be(block + 8), w03 = load_be(block + 12);
        uint32_t w04 = load_be(block + 16), w05 = load_be(block + 20), w06 = load_be(block + 24), w07 = load_be(block + 28);
        uint32_t w08 = load_be(block + 32), w09 = load_be(block + 36), w10 = load_be(block + 40), w11 = load_be(block + 44);
        uint32_t w12 = load_be(block + 48), w13 = load_be(block + 52), w14 = load_be(block + 56), w15 = load_be(block + 60);
        // The rounds overwrite a to h, and the XOR after them needs the incoming values.
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e, f0 = f, g0 = g, h0 = h;

        // Register roles move one place per round instead of the values, so the names line up
        // again after four rounds and each group of sixteen can start with the same arguments.
        SM3_ROUNDS16(0, SM3_XOR3, SM3_XOR3);
        SM3_ROUNDS16(16, SM3_FF1, SM3_GG1);
        SM3_ROUNDS16(32, SM3_FF1, SM3_GG1);
        // Expansion stops in this group after round 51, which produces W[67], the last word
        // needed: round 63 reads W[63] ^ W[67].
        SM3_ROUNDS16(48, SM3_FF1, SM3_GG1);

        a ^= a0; b ^= b0; c ^= c0; d ^= d0;
        e ^= e0; f ^= f0; g ^= g0; h ^= h0;
    }
    // Stored once, after the last block; with count zero the state is written back unchanged.
    state[0] = a; state[1] = b; state[2] = c; state[3] = d;
    state[4] = e; state[5] = f; state[6] = g; state[7] = h;
}

#undef SM3_ROUNDS16
#undef SM3_EXPAND
#undef SM3_ROUND

void compress_generic(uint32_t state[8], const uint8_t* data, size_t nblocks) { compress_body(state, data, nblocks); }
// BMI2 offers a rotate that leaves its source intact, which suits a body full of rotations. Call
// it through compress_blocks, which selects it only on paths that have BMI2.
HOSTCRYPTO_TARGET_BMI2 void compress_bmi2(uint32_t state[8], const uint8_t* data, size_t nblocks) {
    compress_body(state, data, nblocks);
}

}  // namespace

// nblocks counts blocks, not bytes, so data must hold 64 * nblocks bytes. The path is looked up
// once per call, not per block.
void compress_blocks(uint32_t state[8], const uint8_t* data, size_t nblocks) {
    pick_variant(compress_generic, compress_bmi2)(state, data, nblocks);
}

void init(context* ctx) {
    ctx->total[0] = 0;
    ctx->total[1] = 0;
    std::memcpy(ctx->state, kIV, sizeof(kIV));
    std::memset(ctx->buffer, 0, sizeof(ctx->buffer));
}

void update(context* ctx, const uint8_t* data, size_t length) {
    if (length == 0) return;
    // Must be read before total is advanced below.
    size_t left = ctx->total[0] & 0x3f;
    // The 64-bit sum carries between the words: one byte added to a low word of 0xffffffff gives 0
    // and raises the high word by 1.
    uint64_t total = (uint64_t(ctx->total[1]) << 32 | ctx->total[0]) + length;
    ctx->total[0] = static_cast<uint32_t>(total);
    ctx->total[1] = static_cast<uint32_t>(total >> 32);
    // With 60 bytes buffered and 200 arriving, 4 complete the buffer, 192 are compressed in place
    // as three blocks and 4 are buffered.
    if (left && length >= kBlockSize - left) {
        size_t fill = kBlockSize - left;
        std::memcpy(ctx->buffer + left, data, fill);
        compress_blocks(ctx->state, ctx->buffer, 1);
        data += fill;
        length -= fill;
        left = 0;
    }
    // left is zero whenever this holds, since a buffer that stayed partial means length < 64 -
    // left.
    if (length >= kBlockSize) {
        compress_blocks(ctx->state, data, length / kBlockSize);
        data += length & ~size_t(0x3f);
        length &= 0x3f;
    }
    if (length) std::memcpy(ctx->buffer + left, data, length);
}

void finish(context* ctx, uint8_t digest[kDigestSize]) {
    static const uint8_t kPadding[64] = {0x80};
    uint8_t bits[8];
    // Message length in bits, taken before the padding because update also counts padding bytes.
    // The shift by 29 saves the three bits that total[0] << 3 loses.
    store_be((ctx->total[1] << 3) | (ctx->total[0] >> 29), bits);
    store_be(ctx->total[0] << 3, bits + 4);
    uint32_t last = ctx->total[0] & 0x3f;
    // Pads to 56 modulo 64, leaving room for the 8 length bytes: last = 3 adds 53 bytes, last = 60
    // adds 60 and spills into a second block. The count runs from 1 to 64, so the 0x80 byte is
    // always included and kPadding is long enough.
    update(ctx, kPadding, last < 56 ? 56 - last : 120 - last);
    // These 8 bytes fill the block exactly, so update compresses it and state is final.
    update(ctx, bits, sizeof(bits));
    for (int i = 0; i < 8; ++i) store_be(ctx->state[i], digest + 4 * i);
}

}  // namespace sm3
}  // namespace hostcrypto
