/*
 * Computes MD5 digests, either piecewise through a context or in one call that also writes the
 * digest as hexadecimal text. Md5Init must come first, then any number of Md5Update calls, then
 * Md5Final once. The context carries the chaining state, a 64-bit count of message bits and a
 * buffer for an incomplete block; Md5Update passes each full 64 bytes to Md5Transform. The
 * position in the buffer is not stored but derived from the bit count.
 */
#include "clientapi/codec/Md5.h"

#include <cstring>

namespace {

inline UINT Rotl(UINT x, int n)
{
    // n must be 1 to 31, as a shift by 32 is undefined; the steps below use 4 to 23.
    return (x << n) | (x >> (32 - n));
}

// Reads byte by byte, so neither host byte order nor alignment matters: 78 56 34 12 gives
// 0x12345678.
inline UINT LoadLe(const BYTE* p)
{
    return UINT(p[0]) | (UINT(p[1]) << 8) | (UINT(p[2]) << 16) | (UINT(p[3]) << 24);
}

inline void StoreLe(BYTE* p, UINT v)
{
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
    p[2] = BYTE(v >> 16);
    p[3] = BYTE(v >> 24);
}

// A single 1 bit followed by zeros; 64 bytes are enough because Md5Final never asks for more.
const BYTE kPadding[64] = {0x80};

}  // namespace

// F takes bits of y where x is 1 and of z where x is 0; G does the same with z as the selector.
#define MD5_F(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define MD5_G(x, y, z) (((x) & (z)) | ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Overwrites its first variable only. The calls rotate the variable names instead of moving the
// values, so the order of the steps and of their arguments must stay as it is.
#define MD5_STEP(f, a, b, c, d, x, s, ac) (a) = (b) + Rotl((a) + f((b), (c), (d)) + (x) + UINT(ac), (s))

void Md5Transform(UINT state[4], const BYTE block[64])
{
    UINT x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = LoadLe(block + 4 * i);
    UINT a = state[0], b = state[1], c = state[2], d = state[3];

    // Round 1 uses the words in order.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 7, 0xd76aa478);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 17, 0x242070db);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 22, 0xc1bdceee);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 7, 0xf57c0faf);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 12, 0x4787c62a);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 17, 0xa8304613);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 22, 0xfd469501);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 7, 0x698098d8);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 12, 0x8b44f7af);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 22, 0x895cd7be);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 7, 0x6b901122);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 12, 0xfd987193);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 17, 0xa679438e);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 22, 0x49b40821);

    // Round 2 starts at word 1 and steps by 5 modulo 16: 1, 6, 11, 0.
    MD5_STEP(MD5_G, a, b, c, d, x[1], 5, 0xf61e2562);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 9, 0xc040b340);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 14, 0x265e5a51);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 5, 0xd62f105d);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 9, 0x02441453);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 14, 0xd8a1e681);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 5, 0x21e1cde6);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 9, 0xc33707d6);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 14, 0xf4d50d87);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 20, 0x455a14ed);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 5, 0xa9e3e905);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 14, 0x676f02d9);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Round 3 starts at word 5 and steps by 3 modulo 16: 5, 8, 11, 14, 1.
    MD5_STEP(MD5_H, a, b, c, d, x[5], 4, 0xfffa3942);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 11, 0x8771f681);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 23, 0xfde5380c);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 4, 0xa4beea44);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 11, 0xeaa127fa);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 23, 0x04881d05);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665);

    // Round 4 starts at word 0 and steps by 7 modulo 16: 0, 7, 14, 5.
    MD5_STEP(MD5_I, a, b, c, d, x[0], 6, 0xf4292244);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 10, 0x432aff97);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 15, 0xab9423a7);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 21, 0xfc93a039);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 6, 0x655b59c3);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 15, 0xffeff47d);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 21, 0x85845dd1);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 15, 0xa3014314);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 6, 0xf7537e82);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 10, 0xbd3af235);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 21, 0xeb86d391);

    // Adds to the old state instead of replacing it, which chains this block to the ones before.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void Md5Init(MD5Context* pCtx)
{
    pCtx->count[0] = pCtx->count[1] = 0;
    pCtx->state[0] = 0x67452301;
    pCtx->state[1] = 0xefcdab89;
    pCtx->state[2] = 0x98badcfe;
    pCtx->state[3] = 0x10325476;
    memset(pCtx->buffer, 0, sizeof pCtx->buffer);
}

void Md5Update(MD5Context* pCtx, const BYTE* pbData, unsigned int uLen)
{
    if (!pbData || uLen == 0)
        return;
    // Bytes already waiting in the buffer, 0 to 63, taken before the count changes.
    unsigned int index = (pCtx->count[0] >> 3) & 0x3F;
    UINT bits = uLen << 3;
    pCtx->count[0] += bits;
    // An unsigned sum smaller than its addend has wrapped, so the carry goes into the high word.
    if (pCtx->count[0] < bits)
        ++pCtx->count[1];
    // Restores the three top bits that uLen << 3 pushed out.
    pCtx->count[1] += uLen >> 29;

    unsigned int partLen = 64 - index;
    unsigned int i = 0;
    // Completes the buffered block first, then hashes straight from the input. With index 60 and
    // 100 new bytes, 4 fill the buffer, the next 64 are hashed in place and 32 go to the start of
    // the buffer.
    if (uLen >= partLen) {
        memcpy(pCtx->buffer + index, pbData, partLen);
        Md5Transform(pCtx->state, pCtx->buffer);
        for (i = partLen; i + 63 < uLen; i += 64)
            Md5Transform(pCtx->state, pbData + i);
        index = 0;
    }
    memcpy(pCtx->buffer + index, pbData + i, uLen - i);
}

void Md5Final(BYTE digest[16], MD5Context* pCtx)
{
    BYTE bits[8];
    // Saved before padding, because the Md5Update calls below also advance the count.
    StoreLe(bits, pCtx->count[0]);
    StoreLe(bits + 4, pCtx->count[1]);
    unsigned int index = (pCtx->count[0] >> 3) & 0x3F;
    // Pads to 56 modulo 64, leaving 8 bytes for the length. Index 3 needs 53 bytes; index 60 needs
    // 60 and so spills into another block. The result is 1 to 64, never 0.
    unsigned int padLen = index < 56 ? 56 - index : 120 - index;
    Md5Update(pCtx, kPadding, padLen);
    Md5Update(pCtx, bits, 8);
    for (int i = 0; i < 4; ++i)
        StoreLe(digest + 4 * i, pCtx->state[i]);
    // Clears the starting state too, so the context needs Md5Init before it is used again.
    memset(pCtx, 0, sizeof *pCtx);
}

// Writes 82 bytes to pbOutput: 16 raw digest bytes, then 32 uppercase hex digits and a zero as
// 16-bit characters. With null or empty input the output is left untouched.
void Md5DigestHex(const BYTE* pbData, int iLen, BYTE* pbOutput)
{
    if (!pbData || !pbOutput || iLen <= 0)
        return;
    MD5Context ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, pbData, static_cast<unsigned int>(iLen));
    BYTE digest[16];
    Md5Final(digest, &ctx);
    memcpy(pbOutput, digest, 16);
    static const char kHex[] = "0123456789ABCDEF";
    char16_t text[33];
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = static_cast<char16_t>(kHex[digest[i] >> 4]);
        text[2 * i + 1] = static_cast<char16_t>(kHex[digest[i] & 0x0F]);
    }
    text[32] = 0;
    // Copied as bytes, since pbOutput + 16 need not be aligned for char16_t.
    memcpy(pbOutput + 16, text, sizeof text);
}
