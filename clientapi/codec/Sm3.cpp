#include "clientapi/codec/Sm3.h"

#include <cstring>

namespace {

inline UINT Rotl(UINT x, int n)
{
    n &= 31;
    return n ? (x << n) | (x >> (32 - n)) : x;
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

#define SM3_FF0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_GG0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_FF1(x, y, z) (((x) & (y)) | ((x) & (z)) | ((y) & (z)))
#define SM3_GG1(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))

// One round with renamed registers: D takes TT1, H takes P0(TT2), B and F rotate in place.
#define SM3_ROUND(A, B, C, D, E, F, G, H, j, FF, GG)                   \
    do {                                                               \
        UINT a12 = Rotl(A, 12);                                        \
        UINT ss1 = Rotl(a12 + E + kT.t[j], 7);                         \
        UINT ss2 = ss1 ^ a12;                                          \
        UINT tt1 = FF(A, B, C) + D + ss2 + (w[j] ^ w[(j) + 4]);        \
        UINT tt2 = GG(E, F, G) + H + ss1 + w[j];                       \
        B = Rotl(B, 9);                                                \
        F = Rotl(F, 19);                                               \
        D = tt1;                                                       \
        H = P0(tt2);                                                   \
    } while (0)

#define SM3_ROUND8(j, FF, GG)                                \
    SM3_ROUND(a, b, c, d, e, f, g, h, (j) + 0, FF, GG);      \
    SM3_ROUND(d, a, b, c, h, e, f, g, (j) + 1, FF, GG);      \
    SM3_ROUND(c, d, a, b, g, h, e, f, (j) + 2, FF, GG);      \
    SM3_ROUND(b, c, d, a, f, g, h, e, (j) + 3, FF, GG);      \
    SM3_ROUND(a, b, c, d, e, f, g, h, (j) + 4, FF, GG);      \
    SM3_ROUND(d, a, b, c, h, e, f, g, (j) + 5, FF, GG);      \
    SM3_ROUND(c, d, a, b, g, h, e, f, (j) + 6, FF, GG);      \
    SM3_ROUND(b, c, d, a, f, g, h, e, (j) + 7, FF, GG)

void Sm3Compress(UINT state[8], const BYTE block[64])
{
    UINT w[68];
    for (int j = 0; j < 16; ++j)
        w[j] = LoadBe(block + 4 * j);
    for (int j = 16; j < 68; ++j)
        w[j] = P1(w[j - 16] ^ w[j - 9] ^ Rotl(w[j - 3], 15)) ^ Rotl(w[j - 13], 7) ^ w[j - 6];

    UINT a = state[0], b = state[1], c = state[2], d = state[3];
    UINT e = state[4], f = state[5], g = state[6], h = state[7];

    SM3_ROUND8(0, SM3_FF0, SM3_GG0);
    SM3_ROUND8(8, SM3_FF0, SM3_GG0);
    SM3_ROUND8(16, SM3_FF1, SM3_GG1);
    SM3_ROUND8(24, SM3_FF1, SM3_GG1);
    SM3_ROUND8(32, SM3_FF1, SM3_GG1);
    SM3_ROUND8(40, SM3_FF1, SM3_GG1);
    SM3_ROUND8(48, SM3_FF1, SM3_GG1);
    SM3_ROUND8(56, SM3_FF1, SM3_GG1);

    state[0] ^= a;
    state[1] ^= b;
    state[2] ^= c;
    state[3] ^= d;
    state[4] ^= e;
    state[5] ^= f;
    state[6] ^= g;
    state[7] ^= h;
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
    while (len >= 64) {
        Sm3Compress(pCtx->state, pbData);
        pbData += 64;
        len -= 64;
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
