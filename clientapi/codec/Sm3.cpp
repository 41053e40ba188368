#include "clientapi/codec/Sm3.h"

#include <cstring>

namespace {

inline UINT Rotl(UINT x, int n)
{
    return (x << n) | (x >> ((32 - n) & 31));
}

inline UINT LoadBe(const BYTE* p)
{
    return (UINT(p[0]) << 24) | (UINT(p[1]) << 16) | (UINT(p[2]) << 8) | UINT(p[3]);
}

inline void StoreBe(BYTE* p, UINT v)
{
    p[0] = BYTE(v >> 24);
    p[1] = BYTE(v >> 16);
    p[2] = BYTE(v >> 8);
    p[3] = BYTE(v);
}

inline UINT P0(UINT x)
{
    return x ^ Rotl(x, 9) ^ Rotl(x, 17);
}

inline UINT P1(UINT x)
{
    return x ^ Rotl(x, 15) ^ Rotl(x, 23);
}

// T_j rotated left by j mod 32, one per round.
struct RoundConstants {
    UINT t[64];
    constexpr RoundConstants() : t()
    {
        for (int j = 0; j < 64; ++j) {
            UINT base = j < 16 ? 0x79CC4519u : 0x7A879D8Au;
            int n = j % 32;
            t[j] = n ? (base << n) | (base >> (32 - n)) : base;
        }
    }
};

constexpr RoundConstants kT;

const BYTE kPadding[64] = {0x80};

}  // namespace

#define SM3_FF1(x, y, z) (((x) & (y)) | (((x) | (y)) & (z)))
#define SM3_GG1(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))

// One round with renamed registers: D takes TT1, H takes P0(TT2), B and F rotate in place.
#define SM3_ROUND(A, B, C, D, E, F, G, H, j, W, W1, FF, GG)   \
    do {                                                      \
        UINT a12 = Rotl(A, 12);                               \
        UINT ss1 = Rotl(a12 + E + kT.t[j], 7);                \
        UINT ss2 = ss1 ^ a12;                                 \
        UINT tt1 = FF(A, B, C) + D + ss2 + (W1);              \
        UINT tt2 = GG(E, F, G) + H + ss1 + (W);               \
        B = Rotl(B, 9);                                       \
        F = Rotl(F, 19);                                      \
        D = tt1;                                              \
        H = P0(tt2);                                          \
    } while (0)

#define SM3_R0(A, B, C, D, E, F, G, H, j, W, W1) \
    SM3_ROUND(A, B, C, D, E, F, G, H, j, W, W1, SM3_XOR3, SM3_XOR3)
#define SM3_R1(A, B, C, D, E, F, G, H, j, W, W1) \
    SM3_ROUND(A, B, C, D, E, F, G, H, j, W, W1, SM3_FF1, SM3_GG1)
#define SM3_XOR3(x, y, z) ((x) ^ (y) ^ (z))

// W[j+16] from the 16-word window.
#define SM3_EXPAND(W0, W7, W13, W3, W10) (P1((W0) ^ (W7) ^ Rotl(W13, 15)) ^ Rotl(W3, 7) ^ (W10))

namespace {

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

// Compresses count consecutive blocks, the chaining value kept in registers between them.
SM3_BLOCK_VARIANTS void CompressBlocks(UINT state[8], const BYTE* block, size_t count)
{
    UINT a = state[0], b = state[1], c = state[2], d = state[3];
    UINT e = state[4], f = state[5], g = state[6], h = state[7];
    for (; count > 0; --count, block += 64) {
        UINT w00 = LoadBe(block), w01 = LoadBe(block + 4), w02 = LoadBe(block + 8), w03 = LoadBe(block + 12);
        UINT w04 = LoadBe(block + 16), w05 = LoadBe(block + 20), w06 = LoadBe(block + 24), w07 = LoadBe(block + 28);
        UINT w08 = LoadBe(block + 32), w09 = LoadBe(block + 36), w10 = LoadBe(block + 40), w11 = LoadBe(block + 44);
        UINT w12 = LoadBe(block + 48), w13 = LoadBe(block + 52), w14 = LoadBe(block + 56), w15 = LoadBe(block + 60);
        const UINT a0 = a, b0 = b, c0 = c, d0 = d, e0 = e, f0 = f, g0 = g, h0 = h;

        SM3_R0(a, b, c, d, e, f, g, h, 0, w00, w00 ^ w04);
        w00 = SM3_EXPAND(w00, w07, w13, w03, w10);
        SM3_R0(d, a, b, c, h, e, f, g, 1, w01, w01 ^ w05);
        w01 = SM3_EXPAND(w01, w08, w14, w04, w11);
        SM3_R0(c, d, a, b, g, h, e, f, 2, w02, w02 ^ w06);
        w02 = SM3_EXPAND(w02, w09, w15, w05, w12);
        SM3_R0(b, c, d, a, f, g, h, e, 3, w03, w03 ^ w07);
        w03 = SM3_EXPAND(w03, w10, w00, w06, w13);
        SM3_R0(a, b, c, d, e, f, g, h, 4, w04, w04 ^ w08);
        w04 = SM3_EXPAND(w04, w11, w01, w07, w14);
        SM3_R0(d, a, b, c, h, e, f, g, 5, w05, w05 ^ w09);
        w05 = SM3_EXPAND(w05, w12, w02, w08, w15);
        SM3_R0(c, d, a, b, g, h, e, f, 6, w06, w06 ^ w10);
        w06 = SM3_EXPAND(w06, w13, w03, w09, w00);
        SM3_R0(b, c, d, a, f, g, h, e, 7, w07, w07 ^ w11);
        w07 = SM3_EXPAND(w07, w14, w04, w10, w01);
        SM3_R0(a, b, c, d, e, f, g, h, 8, w08, w08 ^ w12);
        w08 = SM3_EXPAND(w08, w15, w05, w11, w02);
        SM3_R0(d, a, b, c, h, e, f, g, 9, w09, w09 ^ w13);
        w09 = SM3_EXPAND(w09, w00, w06, w12, w03);
        SM3_R0(c, d, a, b, g, h, e, f, 10, w10, w10 ^ w14);
        w10 = SM3_EXPAND(w10, w01, w07, w13, w04);
        SM3_R0(b, c, d, a, f, g, h, e, 11, w11, w11 ^ w15);
        w11 = SM3_EXPAND(w11, w02, w08, w14, w05);
        SM3_R0(a, b, c, d, e, f, g, h, 12, w12, w12 ^ w00);
        w12 = SM3_EXPAND(w12, w03, w09, w15, w06);
        SM3_R0(d, a, b, c, h, e, f, g, 13, w13, w13 ^ w01);
        w13 = SM3_EXPAND(w13, w04, w10, w00, w07);
        SM3_R0(c, d, a, b, g, h, e, f, 14, w14, w14 ^ w02);
        w14 = SM3_EXPAND(w14, w05, w11, w01, w08);
        SM3_R0(b, c, d, a, f, g, h, e, 15, w15, w15 ^ w03);
        w15 = SM3_EXPAND(w15, w06, w12, w02, w09);
        SM3_R1(a, b, c, d, e, f, g, h, 16, w00, w00 ^ w04);
        w00 = SM3_EXPAND(w00, w07, w13, w03, w10);
        SM3_R1(d, a, b, c, h, e, f, g, 17, w01, w01 ^ w05);
        w01 = SM3_EXPAND(w01, w08, w14, w04, w11);
        SM3_R1(c, d, a, b, g, h, e, f, 18, w02, w02 ^ w06);
        w02 = SM3_EXPAND(w02, w09, w15, w05, w12);
        SM3_R1(b, c, d, a, f, g, h, e, 19, w03, w03 ^ w07);
        w03 = SM3_EXPAND(w03, w10, w00, w06, w13);
        SM3_R1(a, b, c, d, e, f, g, h, 20, w04, w04 ^ w08);
        w04 = SM3_EXPAND(w04, w11, w01, w07, w14);
        SM3_R1(d, a, b, c, h, e, f, g, 21, w05, w05 ^ w09);
        w05 = SM3_EXPAND(w05, w12, w02, w08, w15);
        SM3_R1(c, d, a, b, g, h, e, f, 22, w06, w06 ^ w10);
        w06 = SM3_EXPAND(w06, w13, w03, w09, w00);
        SM3_R1(b, c, d, a, f, g, h, e, 23, w07, w07 ^ w11);
        w07 = SM3_EXPAND(w07, w14, w04, w10, w01);
        SM3_R1(a, b, c, d, e, f, g, h, 24, w08, w08 ^ w12);
        w08 = SM3_EXPAND(w08, w15, w05, w11, w02);
        SM3_R1(d, a, b, c, h, e, f, g, 25, w09, w09 ^ w13);
        w09 = SM3_EXPAND(w09, w00, w06, w12, w03);
        SM3_R1(c, d, a, b, g, h, e, f, 26, w10, w10 ^ w14);
        w10 = SM3_EXPAND(w10, w01, w07, w13, w04);
        SM3_R1(b, c, d, a, f, g, h, e, 27, w11, w11 ^ w15);
        w11 = SM3_EXPAND(w11, w02, w08, w14, w05);
        SM3_R1(a, b, c, d, e, f, g, h, 28, w12, w12 ^ w00);
        w12 = SM3_EXPAND(w12, w03, w09, w15, w06);
        SM3_R1(d, a, b, c, h, e, f, g, 29, w13, w13 ^ w01);
        w13 = SM3_EXPAND(w13, w04, w10, w00, w07);
        SM3_R1(c, d, a, b, g, h, e, f, 30, w14, w14 ^ w02);
        w14 = SM3_EXPAND(w14, w05, w11, w01, w08);
        SM3_R1(b, c, d, a, f, g, h, e, 31, w15, w15 ^ w03);
        w15 = SM3_EXPAND(w15, w06, w12, w02, w09);
        SM3_R1(a, b, c, d, e, f, g, h, 32, w00, w00 ^ w04);
        w00 = SM3_EXPAND(w00, w07, w13, w03, w10);
        SM3_R1(d, a, b, c, h, e, f, g, 33, w01, w01 ^ w05);
        w01 = SM3_EXPAND(w01, w08, w14, w04, w11);
        SM3_R1(c, d, a, b, g, h, e, f, 34, w02, w02 ^ w06);
        w02 = SM3_EXPAND(w02, w09, w15, w05, w12);
        SM3_R1(b, c, d, a, f, g, h, e, 35, w03, w03 ^ w07);
        w03 = SM3_EXPAND(w03, w10, w00, w06, w13);
        SM3_R1(a, b, c, d, e, f, g, h, 36, w04, w04 ^ w08);
        w04 = SM3_EXPAND(w04, w11, w01, w07, w14);
        SM3_R1(d, a, b, c, h, e, f, g, 37, w05, w05 ^ w09);
        w05 = SM3_EXPAND(w05, w12, w02, w08, w15);
        SM3_R1(c, d, a, b, g, h, e, f, 38, w06, w06 ^ w10);
        w06 = SM3_EXPAND(w06, w13, w03, w09, w00);
        SM3_R1(b, c, d, a, f, g, h, e, 39, w07, w07 ^ w11);
        w07 = SM3_EXPAND(w07, w14, w04, w10, w01);
        SM3_R1(a, b, c, d, e, f, g, h, 40, w08, w08 ^ w12);
        w08 = SM3_EXPAND(w08, w15, w05, w11, w02);
        SM3_R1(d, a, b, c, h, e, f, g, 41, w09, w09 ^ w13);
        w09 = SM3_EXPAND(w09, w00, w06, w12, w03);
        SM3_R1(c, d, a, b, g, h, e, f, 42, w10, w10 ^ w14);
        w10 = SM3_EXPAND(w10, w01, w07, w13, w04);
        SM3_R1(b, c, d, a, f, g, h, e, 43, w11, w11 ^ w15);
        w11 = SM3_EXPAND(w11, w02, w08, w14, w05);
        SM3_R1(a, b, c, d, e, f, g, h, 44, w12, w12 ^ w00);
        w12 = SM3_EXPAND(w12, w03, w09, w15, w06);
        SM3_R1(d, a, b, c, h, e, f, g, 45, w13, w13 ^ w01);
        w13 = SM3_EXPAND(w13, w04, w10, w00, w07);
        SM3_R1(c, d, a, b, g, h, e, f, 46, w14, w14 ^ w02);
        w14 = SM3_EXPAND(w14, w05, w11, w01, w08);
        SM3_R1(b, c, d, a, f, g, h, e, 47, w15, w15 ^ w03);
        w15 = SM3_EXPAND(w15, w06, w12, w02, w09);
        SM3_R1(a, b, c, d, e, f, g, h, 48, w00, w00 ^ w04);
        w00 = SM3_EXPAND(w00, w07, w13, w03, w10);
        SM3_R1(d, a, b, c, h, e, f, g, 49, w01, w01 ^ w05);
        w01 = SM3_EXPAND(w01, w08, w14, w04, w11);
        SM3_R1(c, d, a, b, g, h, e, f, 50, w02, w02 ^ w06);
        w02 = SM3_EXPAND(w02, w09, w15, w05, w12);
        SM3_R1(b, c, d, a, f, g, h, e, 51, w03, w03 ^ w07);
        w03 = SM3_EXPAND(w03, w10, w00, w06, w13);
        SM3_R1(a, b, c, d, e, f, g, h, 52, w04, w04 ^ w08);
        SM3_R1(d, a, b, c, h, e, f, g, 53, w05, w05 ^ w09);
        SM3_R1(c, d, a, b, g, h, e, f, 54, w06, w06 ^ w10);
        SM3_R1(b, c, d, a, f, g, h, e, 55, w07, w07 ^ w11);
        SM3_R1(a, b, c, d, e, f, g, h, 56, w08, w08 ^ w12);
        SM3_R1(d, a, b, c, h, e, f, g, 57, w09, w09 ^ w13);
        SM3_R1(c, d, a, b, g, h, e, f, 58, w10, w10 ^ w14);
        SM3_R1(b, c, d, a, f, g, h, e, 59, w11, w11 ^ w15);
        SM3_R1(a, b, c, d, e, f, g, h, 60, w12, w12 ^ w00);
        SM3_R1(d, a, b, c, h, e, f, g, 61, w13, w13 ^ w01);
        SM3_R1(c, d, a, b, g, h, e, f, 62, w14, w14 ^ w02);
        SM3_R1(b, c, d, a, f, g, h, e, 63, w15, w15 ^ w03);

        a ^= a0;
        b ^= b0;
        c ^= c0;
        d ^= d0;
        e ^= e0;
        f ^= f0;
        g ^= g0;
        h ^= h0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
    state[4] = e;
    state[5] = f;
    state[6] = g;
    state[7] = h;
}

}  // namespace

void Sm3Compress(UINT state[8], const BYTE block[64])
{
    CompressBlocks(state, block, 1);
}

void Sm3Init(SM3Context* pCtx)
{
    static const UINT kIv[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                                0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};
    pCtx->total[0] = pCtx->total[1] = 0;
    memcpy(pCtx->state, kIv, sizeof kIv);
    memset(pCtx->buffer, 0, sizeof pCtx->buffer);
}

void Sm3Update(SM3Context* pCtx, const BYTE* pbData, int iLen)
{
    if (iLen <= 0 || !pbData)
        return;
    UINT len = static_cast<UINT>(iLen);
    UINT left = pCtx->total[0] & 0x3F;
    UINT fill = 64 - left;
    pCtx->total[0] += len;
    if (pCtx->total[0] < len)
        ++pCtx->total[1];

    if (left && len >= fill) {
        memcpy(pCtx->buffer + left, pbData, fill);
        Sm3Compress(pCtx->state, pCtx->buffer);
        pbData += fill;
        len -= fill;
        left = 0;
    }
    if (len >= 64) {
        CompressBlocks(pCtx->state, pbData, len / 64);
        pbData += len & ~0x3Fu;
        len &= 0x3F;
    }
    if (len)
        memcpy(pCtx->buffer + left, pbData, len);
}

void Sm3Final(SM3Context* pCtx, BYTE digest[32])
{
    SM3Context work = *pCtx;
    UINT high = (work.total[0] >> 29) | (work.total[1] << 3);
    UINT low = work.total[0] << 3;
    BYTE lengthBytes[8];
    StoreBe(lengthBytes, high);
    StoreBe(lengthBytes + 4, low);
    UINT last = work.total[0] & 0x3F;
    UINT padLen = last < 56 ? 56 - last : 120 - last;
    Sm3Update(&work, kPadding, static_cast<int>(padLen));
    Sm3Update(&work, lengthBytes, 8);
    for (int i = 0; i < 8; ++i)
        StoreBe(digest + 4 * i, work.state[i]);
    memset(&work, 0, sizeof work);
}
