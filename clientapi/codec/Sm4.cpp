/*
 * Streams data of any length through SM4 in ECB or CBC mode, adding and removing padding around
 * the block functions of hostcrypto. A caller runs one Init, then Updates, then the matching Final
 * on the same context, which carries incomplete blocks between calls. The ECB and CBC entry points
 * share the file-local helpers, where a null iv selects ECB. The output length goes in as the room
 * available and comes back as the bytes written. The iv stays with the caller, who passes the same
 * buffer throughout one message.
 */
#include "clientapi/codec/Sm4.h"

#include <cstring>

#include "hostcrypto/sm4.h"

namespace {

const int kBlock = 16;

// Clears everything, iNoPadding included, so that flag has to be set after Init. The direction
// starts as encryption.
void ResetContext(SM4Context* pCtx)
{
    memset(pCtx, 0, sizeof *pCtx);
    pCtx->iDirection = 1;
    pCtx->iBlockSize = kBlock;
    pCtx->iBlockMask = kBlock - 1;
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
    // The sum is formed in 64 bits, so a len near the int limit cannot wrap around.
    if (static_cast<long long>(*outLen) < static_cast<long long>(len) + minExtra)
        return SM4_E_ARGUMENT;
    int written = 0;
    int k = pCtx->iPartialLen;
    // With 10 bytes kept and 20 arriving, 6 complete the first block and the other 14 become the
    // new partial block; 16 bytes go out.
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
    // Rounds down to a multiple of 16, so 37 gives 32 and leaves 5.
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
    // Padding is added even to a full message: 14 kept bytes get two bytes of 2, and none kept
    // gives a whole block of sixteen 16s.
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
    // Only a later call shows that the held block was not the last, so it is released now. It is
    // written before the input is read, so in and out must not overlap.
    if (pCtx->iHeld) {
        memcpy(out, pCtx->bHeld, kBlock);
        lead = kBlock;
    }
    int written = *outLen - lead;
    int result = Update(pCtx, iv, in, len, out + lead, &written, 0);
    if (result != 0)
        return result;
    // A block that ends exactly at the input's end may carry the padding and is kept for
    // DecryptFinal. If partial bytes remain, more input must follow, so everything decrypted goes
    // out.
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
    // Fails when the total was not a multiple of 16 or no block was decrypted.
    if (pCtx->iPartialLen != 0 || !pCtx->iHeld)
        return SM4_E_PADDING;
    // Only the ECB entry point passes true, so iNoPadding has no effect on CBC.
    if (allowNoPadding && pCtx->iNoPadding) {
        memcpy(out, pCtx->bHeld, kBlock);
        *outLen = kBlock;
        return 0;
    }
    // The last byte gives the padding length, 1 to 16, and that many closing bytes must equal it.
    // A value of 16 succeeds with no output bytes.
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
    hostcrypto::sm4::expand_key(roundKeys, key);
}

void Sm4SetDecryptKey(SM4Context* pCtx, const BYTE key[16])
{
    ResetContext(pCtx);
    Sm4SetKey(pCtx->uRoundKeys, key);
    // SM4 decrypts with the encryption routine when the round keys run in reverse order.
    hostcrypto::sm4::reverse_keys(pCtx->uRoundKeys);
}

void Sm4CryptBlock(const UINT roundKeys[32], const BYTE in[16], BYTE out[16])
{
    hostcrypto::sm4::crypt_block(roundKeys, in, out);
}

void Sm4EcbBlocks(SM4Context* pCtx, int iLen, BYTE* pbOut, const BYTE* pbIn)
{
    // Bytes beyond the last whole block are ignored.
    if (iLen >= kBlock)
        hostcrypto::sm4::ecb_blocks(pCtx->uRoundKeys, pbIn, pbOut, static_cast<size_t>(iLen / kBlock));
}

void Sm4CbcBlocks(SM4Context* pCtx, BYTE iv[16], int iLen, BYTE* pbOut, int iDirection, const BYTE* pbIn)
{
    if (iLen < kBlock)
        return;
    size_t blocks = static_cast<size_t>(iLen / kBlock);
    if (iDirection)
        hostcrypto::sm4::cbc_encrypt_blocks(pCtx->uRoundKeys, iv, pbIn, pbOut, blocks);
    else
        hostcrypto::sm4::cbc_decrypt_blocks(pCtx->uRoundKeys, iv, pbIn, pbOut, blocks);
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
    // Key setup is the same for both modes; the iv first comes in with Sm4CbcUpdate.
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
    // CBC chains differently in each direction, so reversed keys alone are not enough. ECB does
    // not consult this field.
    pCtx->iDirection = 0;
    return 0;
}

int Sm4EcbUpdate(SM4Context* pCtx, const BYTE* pbIn, int iLen, BYTE* pbOut, int* piOutLen)
{
    // The last argument demands room for iLen plus 16 bytes, since kept bytes can complete an
    // extra block.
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
