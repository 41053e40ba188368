#include "clientapi/codec/Sm4.h"

#include <cstring>

namespace {

const int kBlock = 16;

constexpr BYTE kSbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48};

constexpr UINT kFk[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

constexpr UINT Rotl(UINT x, int n)
{
    return (x << n) | (x >> (32 - n));
}

constexpr UINT LinearL(UINT b)
{
    return b ^ Rotl(b, 2) ^ Rotl(b, 10) ^ Rotl(b, 18) ^ Rotl(b, 24);
}

// S-box and linear transform folded into four byte-position tables.
struct TTables {
    UINT t[4][256];
    constexpr TTables() : t()
    {
        for (int x = 0; x < 256; ++x) {
            UINT v = LinearL(UINT(kSbox[x]) << 24);
            t[0][x] = v;
            t[1][x] = (v >> 8) | (v << 24);
            t[2][x] = (v >> 16) | (v << 16);
            t[3][x] = (v >> 24) | (v << 8);
        }
    }
};

constexpr TTables kT;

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

inline UINT RoundT(UINT x)
{
    return kT.t[0][x >> 24] ^ kT.t[1][(x >> 16) & 0xFF] ^ kT.t[2][(x >> 8) & 0xFF] ^ kT.t[3][x & 0xFF];
}

inline UINT SubBytes(UINT x)
{
    return (UINT(kSbox[x >> 24]) << 24) | (UINT(kSbox[(x >> 16) & 0xFF]) << 16) |
           (UINT(kSbox[(x >> 8) & 0xFF]) << 8) | UINT(kSbox[x & 0xFF]);
}

inline void Xor16(BYTE* dst, const BYTE* a, const BYTE* b)
{
    for (int i = 0; i < kBlock; ++i)
        dst[i] = a[i] ^ b[i];
}

void ResetContext(SM4Context* pCtx)
{
    memset(pCtx, 0, sizeof *pCtx);
    pCtx->iDirection = 1;
    pCtx->iBlockSize = kBlock;
    pCtx->iBlockMask = kBlock - 1;
}

void ReverseKeys(UINT rk[32])
{
    for (int i = 0; i < 16; ++i) {
        UINT t = rk[i];
        rk[i] = rk[31 - i];
        rk[31 - i] = t;
    }
}

// Whole blocks in the context's mode; ECB when iv is null.
void ProcessBlocks(SM4Context* pCtx, BYTE* iv, const BYTE* in, int len, BYTE* out)
{
    if (iv)
        Sm4CbcBlocks(pCtx, iv, len, out, pCtx->iDirection, in);
    else
        Sm4EcbBlocks(pCtx, len, out, in);
}

// Streaming update shared by both modes: whole blocks out, the rest kept as the partial block.
int Update(SM4Context* pCtx, BYTE* iv, const BYTE* in, int len, BYTE* out, int* outLen, int minExtra)
{
    if (!pCtx || !in || !out || !outLen || len < 0 || *outLen <= 0)
        return SM4_E_ARGUMENT;
    if (static_cast<long long>(*outLen) < static_cast<long long>(len) + minExtra)
        return SM4_E_ARGUMENT;
    int written = 0;
    int k = pCtx->iPartialLen;
    if (k > 0) {
        if (k + len < kBlock) {
            memcpy(pCtx->bPartial + k, in, static_cast<size_t>(len));
            pCtx->iPartialLen = k + len;
            *outLen = 0;
            return 0;
        }
        int take = kBlock - k;
        memcpy(pCtx->bPartial + k, in, static_cast<size_t>(take));
        ProcessBlocks(pCtx, iv, pCtx->bPartial, kBlock, out);
        written = kBlock;
        in += take;
        len -= take;
        pCtx->iPartialLen = 0;
    }
    int whole = len & ~(kBlock - 1);
    if (whole > 0)
        ProcessBlocks(pCtx, iv, in, whole, out + written);
    written += whole;
    pCtx->iPartialLen = len - whole;
    if (pCtx->iPartialLen > 0)
        memcpy(pCtx->bPartial, in + whole, static_cast<size_t>(pCtx->iPartialLen));
    *outLen = written;
    return 0;
}

int EncryptFinal(SM4Context* pCtx, BYTE* iv, BYTE* out, int* outLen)
{
    if (!pCtx || !out || !outLen || *outLen < 2 * kBlock)
        return SM4_E_ARGUMENT;
    int k = pCtx->iPartialLen;
    BYTE pad = static_cast<BYTE>(kBlock - k);
    memset(pCtx->bPartial + k, pad, static_cast<size_t>(pad));
    ProcessBlocks(pCtx, iv, pCtx->bPartial, kBlock, out);
    pCtx->iPartialLen = 0;
    *outLen = kBlock;
    return 0;
}

// Decryption update: the previously held block goes out first, the last whole block is held back.
int DecryptUpdate(SM4Context* pCtx, BYTE* iv, const BYTE* in, int len, BYTE* out, int* outLen)
{
    if (!pCtx || !in || !out || !outLen || len <= 0)
        return SM4_E_ARGUMENT;
    if (static_cast<long long>(*outLen) < static_cast<long long>(len) + 2 * kBlock)
        return SM4_E_ARGUMENT;
    int lead = 0;
    if (pCtx->iHeld) {
        memcpy(out, pCtx->bHeld, kBlock);
        lead = kBlock;
    }
    int written = *outLen - lead;
    int result = Update(pCtx, iv, in, len, out + lead, &written, 0);
    if (result != 0)
        return result;
    if (pCtx->iPartialLen == 0 && written >= kBlock) {
        memcpy(pCtx->bHeld, out + lead + written - kBlock, kBlock);
        written -= kBlock;
        pCtx->iHeld = 1;
    } else {
        pCtx->iHeld = 0;
    }
    *outLen = lead + written;
    return 0;
}

int DecryptFinal(SM4Context* pCtx, BYTE* out, int* outLen, bool allowNoPadding)
{
    if (!pCtx || !out || !outLen || *outLen < 2 * kBlock)
        return SM4_E_ARGUMENT;
    if (pCtx->iPartialLen != 0 || !pCtx->iHeld)
        return SM4_E_PADDING;
    if (allowNoPadding && pCtx->iNoPadding) {
        memcpy(out, pCtx->bHeld, kBlock);
        *outLen = kBlock;
        return 0;
    }
    int p = pCtx->bHeld[kBlock - 1];
    if (p == 0 || p > kBlock)
        return SM4_E_PADDING;
    for (int i = kBlock - p; i < kBlock; ++i)
        if (pCtx->bHeld[i] != p)
            return SM4_E_PADDING;
    memcpy(out, pCtx->bHeld, static_cast<size_t>(kBlock - p));
    *outLen = kBlock - p;
    return 0;
}

}  // namespace

void Sm4SetKey(UINT roundKeys[32], const BYTE key[16])
{
    UINT k[4];
    for (int i = 0; i < 4; ++i)
        k[i] = LoadBe(key + 4 * i) ^ kFk[i];
    for (int i = 0; i < 32; ++i) {
        UINT ck = 0;
        for (int j = 0; j < 4; ++j)
            ck = (ck << 8) | UINT(((4 * i + j) * 7) & 0xFF);
        UINT b = SubBytes(k[1] ^ k[2] ^ k[3] ^ ck);
        UINT rk = k[0] ^ b ^ Rotl(b, 13) ^ Rotl(b, 23);
        roundKeys[i] = rk;
        k[0] = k[1];
        k[1] = k[2];
        k[2] = k[3];
        k[3] = rk;
    }
}

void Sm4SetDecryptKey(SM4Context* pCtx, const BYTE key[16])
{
    ResetContext(pCtx);
    Sm4SetKey(pCtx->uRoundKeys, key);
    ReverseKeys(pCtx->uRoundKeys);
}

#define SM4_ROUNDS4(i)                                   \
    x0 ^= RoundT(x1 ^ x2 ^ x3 ^ roundKeys[(i) + 0]);     \
    x1 ^= RoundT(x2 ^ x3 ^ x0 ^ roundKeys[(i) + 1]);     \
    x2 ^= RoundT(x3 ^ x0 ^ x1 ^ roundKeys[(i) + 2]);     \
    x3 ^= RoundT(x0 ^ x1 ^ x2 ^ roundKeys[(i) + 3])

void Sm4CryptBlock(const UINT roundKeys[32], const BYTE in[16], BYTE out[16])
{
    UINT x0 = LoadBe(in), x1 = LoadBe(in + 4), x2 = LoadBe(in + 8), x3 = LoadBe(in + 12);
    SM4_ROUNDS4(0);
    SM4_ROUNDS4(4);
    SM4_ROUNDS4(8);
    SM4_ROUNDS4(12);
    SM4_ROUNDS4(16);
    SM4_ROUNDS4(20);
    SM4_ROUNDS4(24);
    SM4_ROUNDS4(28);
    StoreBe(out, x3);
    StoreBe(out + 4, x2);
    StoreBe(out + 8, x1);
    StoreBe(out + 12, x0);
}

namespace {

// Four independent blocks with their rounds interleaved, so the table lookups overlap.
void CryptBlocks4(const UINT roundKeys[32], const BYTE in[64], BYTE out[64])
{
    UINT a0 = LoadBe(in), a1 = LoadBe(in + 4), a2 = LoadBe(in + 8), a3 = LoadBe(in + 12);
    UINT b0 = LoadBe(in + 16), b1 = LoadBe(in + 20), b2 = LoadBe(in + 24), b3 = LoadBe(in + 28);
    UINT c0 = LoadBe(in + 32), c1 = LoadBe(in + 36), c2 = LoadBe(in + 40), c3 = LoadBe(in + 44);
    UINT d0 = LoadBe(in + 48), d1 = LoadBe(in + 52), d2 = LoadBe(in + 56), d3 = LoadBe(in + 60);
    for (int r = 0; r < 32; r += 4) {
        const UINT k0 = roundKeys[r], k1 = roundKeys[r + 1], k2 = roundKeys[r + 2], k3 = roundKeys[r + 3];
        a0 ^= RoundT(a1 ^ a2 ^ a3 ^ k0);
        b0 ^= RoundT(b1 ^ b2 ^ b3 ^ k0);
        c0 ^= RoundT(c1 ^ c2 ^ c3 ^ k0);
        d0 ^= RoundT(d1 ^ d2 ^ d3 ^ k0);
        a1 ^= RoundT(a2 ^ a3 ^ a0 ^ k1);
        b1 ^= RoundT(b2 ^ b3 ^ b0 ^ k1);
        c1 ^= RoundT(c2 ^ c3 ^ c0 ^ k1);
        d1 ^= RoundT(d2 ^ d3 ^ d0 ^ k1);
        a2 ^= RoundT(a3 ^ a0 ^ a1 ^ k2);
        b2 ^= RoundT(b3 ^ b0 ^ b1 ^ k2);
        c2 ^= RoundT(c3 ^ c0 ^ c1 ^ k2);
        d2 ^= RoundT(d3 ^ d0 ^ d1 ^ k2);
        a3 ^= RoundT(a0 ^ a1 ^ a2 ^ k3);
        b3 ^= RoundT(b0 ^ b1 ^ b2 ^ k3);
        c3 ^= RoundT(c0 ^ c1 ^ c2 ^ k3);
        d3 ^= RoundT(d0 ^ d1 ^ d2 ^ k3);
    }
    StoreBe(out, a3); StoreBe(out + 4, a2); StoreBe(out + 8, a1); StoreBe(out + 12, a0);
    StoreBe(out + 16, b3); StoreBe(out + 20, b2); StoreBe(out + 24, b1); StoreBe(out + 28, b0);
    StoreBe(out + 32, c3); StoreBe(out + 36, c2); StoreBe(out + 40, c1); StoreBe(out + 44, c0);
    StoreBe(out + 48, d3); StoreBe(out + 52, d2); StoreBe(out + 56, d1); StoreBe(out + 60, d0);
}

// CBC decryption: blocks are independent once the ciphertext is kept, so they go four at a time.
void CbcDecryptBlocks(const UINT roundKeys[32], BYTE iv[16], int iLen, BYTE* pbOut, const BYTE* pbIn)
{
    BYTE cipher[4 * kBlock];
    BYTE plain[4 * kBlock];
    int done = 0;
    for (; done + 4 * kBlock <= iLen; done += 4 * kBlock) {
        memcpy(cipher, pbIn + done, sizeof cipher);
        CryptBlocks4(roundKeys, cipher, plain);
        Xor16(pbOut + done, plain, iv);
        for (int i = kBlock; i < 4 * kBlock; ++i)
            pbOut[done + i] = plain[i] ^ cipher[i - kBlock];
        memcpy(iv, cipher + 3 * kBlock, kBlock);
    }
    for (; done + kBlock <= iLen; done += kBlock) {
        memcpy(cipher, pbIn + done, kBlock);
        Sm4CryptBlock(roundKeys, cipher, plain);
        Xor16(pbOut + done, plain, iv);
        memcpy(iv, cipher, kBlock);
    }
}

}  // namespace

void Sm4EcbBlocks(SM4Context* pCtx, int iLen, BYTE* pbOut, const BYTE* pbIn)
{
    int done = 0;
    for (; done + 4 * kBlock <= iLen; done += 4 * kBlock)
        CryptBlocks4(pCtx->uRoundKeys, pbIn + done, pbOut + done);
    for (; done + kBlock <= iLen; done += kBlock)
        Sm4CryptBlock(pCtx->uRoundKeys, pbIn + done, pbOut + done);
}

void Sm4CbcBlocks(SM4Context* pCtx, BYTE iv[16], int iLen, BYTE* pbOut, int iDirection, const BYTE* pbIn)
{
    if (!iDirection) {
        CbcDecryptBlocks(pCtx->uRoundKeys, iv, iLen, pbOut, pbIn);
        return;
    }
    BYTE block[kBlock];
    for (int done = 0; done + kBlock <= iLen; done += kBlock) {
        Xor16(block, pbIn + done, iv);
        Sm4CryptBlock(pCtx->uRoundKeys, block, pbOut + done);
        memcpy(iv, pbOut + done, kBlock);
    }
}

int Sm4EcbEncryptInit(SM4Context* pCtx, const BYTE key[16])
{
    if (!pCtx || !key)
        return SM4_E_ARGUMENT;
    ResetContext(pCtx);
    Sm4SetKey(pCtx->uRoundKeys, key);
    return 0;
}

int Sm4CbcEncryptInit(SM4Context* pCtx, const BYTE key[16])
{
    return Sm4EcbEncryptInit(pCtx, key);
}

int Sm4EcbDecryptInit(SM4Context* pCtx, const BYTE key[16])
{
    if (!pCtx || !key)
        return SM4_E_ARGUMENT;
    Sm4SetDecryptKey(pCtx, key);
    return 0;
}

int Sm4CbcDecryptInit(SM4Context* pCtx, const BYTE key[16])
{
    if (!pCtx || !key)
        return SM4_E_ARGUMENT;
    Sm4SetDecryptKey(pCtx, key);
    pCtx->iDirection = 0;
    return 0;
}

int Sm4EcbUpdate(SM4Context* pCtx, const BYTE* pbIn, int iLen, BYTE* pbOut, int* piOutLen)
{
    return Update(pCtx, nullptr, pbIn, iLen, pbOut, piOutLen, kBlock);
}

int Sm4CbcUpdate(SM4Context* pCtx, BYTE iv[16], const BYTE* pbIn, int iLen, BYTE* pbOut, int* piOutLen)
{
    if (!iv)
        return SM4_E_ARGUMENT;
    return Update(pCtx, iv, pbIn, iLen, pbOut, piOutLen, kBlock);
}

int Sm4EcbEncryptFinal(SM4Context* pCtx, BYTE* pbOut, int* piOutLen)
{
    return EncryptFinal(pCtx, nullptr, pbOut, piOutLen);
}

int Sm4CbcEncryptFinal(SM4Context* pCtx, BYTE iv[16], BYTE* pbOut, int* piOutLen)
{
    if (!iv)
        return SM4_E_ARGUMENT;
    return EncryptFinal(pCtx, iv, pbOut, piOutLen);
}

int Sm4EcbDecryptUpdate(SM4Context* pCtx, const BYTE* pbIn, int iLen, BYTE* pbOut, int* piOutLen)
{
    return DecryptUpdate(pCtx, nullptr, pbIn, iLen, pbOut, piOutLen);
}

int Sm4CbcDecryptUpdate(SM4Context* pCtx, BYTE iv[16], const BYTE* pbIn, int iLen, BYTE* pbOut, int* piOutLen)
{
    if (!iv)
        return SM4_E_ARGUMENT;
    return DecryptUpdate(pCtx, iv, pbIn, iLen, pbOut, piOutLen);
}

int Sm4EcbDecryptFinal(SM4Context* pCtx, BYTE* pbOut, int* piOutLen)
{
    return DecryptFinal(pCtx, pbOut, piOutLen, true);
}

int Sm4CbcDecryptFinal(SM4Context* pCtx, BYTE* pbOut, int* piOutLen)
{
    return DecryptFinal(pCtx, pbOut, piOutLen, false);
}
