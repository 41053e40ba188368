/*
 * Adapts the shared SM3 core to the library's context type and int lengths.
 */
#include "clientapi/codec/Sm3.h"

#include <cstring>

void Sm3Compress(UINT state[8], const BYTE block[64])
{
    hostcrypto::sm3::compress_blocks(state, block, 1);
}

void Sm3Init(SM3Context* pCtx)
{
    hostcrypto::sm3::init(pCtx);
}

void Sm3Update(SM3Context* pCtx, const BYTE* pbData, int iLen)
{
    if (iLen <= 0 || !pbData)
        return;
    hostcrypto::sm3::update(pCtx, pbData, static_cast<size_t>(iLen));
}

void Sm3Final(SM3Context* pCtx, BYTE digest[32])
{
    // Finishing a copy lets the caller take a digest midway and continue adding data.
    SM3Context work = *pCtx;
    hostcrypto::sm3::finish(&work, digest);
    memset(&work, 0, sizeof work);
}
