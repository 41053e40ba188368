/*
 * Computes SHA-1 in pieces: Sha1Init sets the start state, Sha1Update compresses full blocks and
 * keeps the rest in the buffer, and Sha1Final pads and writes the digest over that buffer. The
 * message length is not stored but derived from the block and byte counts. A context needs
 * Sha1Init again before the next message.
 */
#include "clientapi/codec/Sha1.h"

#include <cstring>

namespace {

inline UINT Rotl(UINT x, int n)
{
    // n must lie between 1 and 31, since a shift by 32 is undefined.
    return (x << n) | (x >> (32 - n));
}

inline UINT LoadBe(const BYTE* p)
{
    // The casts come before the shifts because a BYTE would promote to signed int, where a shift
    // by 24 can reach the sign bit.
    return (UINT(p[0]) << 24) | (UINT(p[1]) << 16) | (UINT(p[2]) << 8) | UINT(p[3]);
}

inline void StoreBe(BYTE* p, UINT v)
{
    p[0] = BYTE(v >> 24);
    p[1] = BYTE(v >> 16);
    p[2] = BYTE(v >> 8);
    p[3] = BYTE(v);
}

}  // namespace

void Sha1Transform(SHA1Context* pCtx, const BYTE block[64])
{
    UINT w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = LoadBe(block + 4 * i);
    for (int i = 16; i < 80; ++i)
        w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    UINT a = pCtx->state[0], b = pCtx->state[1], c = pCtx->state[2], d = pCtx->state[3], e = pCtx->state[4];
    for (int i = 0; i < 80; ++i) {
        UINT f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        UINT t = Rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = t;
    }
    pCtx->state[0] += a;
    pCtx->state[1] += b;
    pCtx->state[2] += c;
    pCtx->state[3] += d;
    pCtx->state[4] += e;
    ++pCtx->blocks;
}

void Sha1Init(SHA1Context* pCtx)
{
    pCtx->state[0] = 0x67452301;
    pCtx->state[1] = 0xEFCDAB89;
    pCtx->state[2] = 0x98BADCFE;
    pCtx->state[3] = 0x10325476;
    pCtx->state[4] = 0xC3D2E1F0;
    pCtx->blocks = 0;
    pCtx->count = 0;
    memset(pCtx->buffer, 0, sizeof pCtx->buffer);
}

void Sha1Update(SHA1Context* pCtx, const BYTE* pbData, unsigned int uLen)
{
    if (pCtx->count == 64) {
        Sha1Transform(pCtx, pCtx->buffer);
        pCtx->count = 0;
    }
    if (!pbData)
        return;
    if (pCtx->count > 0) {
        unsigned int take = 64 - pCtx->count;
        if (take > uLen)
            take = uLen;
        memcpy(pCtx->buffer + pCtx->count, pbData, take);
        pCtx->count += take;
        pbData += take;
        uLen -= take;
        if (pCtx->count < 64)
            return;
        Sha1Transform(pCtx, pCtx->buffer);
        pCtx->count = 0;
    }
    while (uLen >= 64) {
        Sha1Transform(pCtx, pbData);
        pbData += 64;
        uLen -= 64;
    }
    // The buffer is empty here and uLen is below 64, so the rest fits.
    memcpy(pCtx->buffer, pbData, uLen);
    pCtx->count = uLen;
}

void Sha1Final(SHA1Context* pCtx)
{
    Sha1Update(pCtx, nullptr, 0);
    // Taken before padding, because Sha1Transform raises blocks. For 70 bytes, blocks is 1 and
    // count is 6, giving 560 bits.
    unsigned long long bits = (static_cast<unsigned long long>(pCtx->blocks) * 64 + pCtx->count) * 8;
    unsigned int used = pCtx->count;
    pCtx->buffer[used++] = 0x80;
    // The length needs the last 8 bytes. With 55 message bytes used is 56 and it fits; with 60 it
    // is 61, so this block is zero-filled and compressed and the length goes into another.
    if (used > 56) {
        memset(pCtx->buffer + used, 0, 64 - used);
        Sha1Transform(pCtx, pCtx->buffer);
        used = 0;
    }
    memset(pCtx->buffer + used, 0, 56 - used);
    StoreBe(pCtx->buffer + 56, static_cast<UINT>(bits >> 32));
    StoreBe(pCtx->buffer + 60, static_cast<UINT>(bits));
    Sha1Transform(pCtx, pCtx->buffer);
    pCtx->count = 0;
    for (int i = 0; i < 5; ++i)
        StoreBe(pCtx->buffer + 4 * i, pCtx->state[i]);
}
