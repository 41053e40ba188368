// SHA-1 (FIPS 180) over a caller-owned context; the digest lands in the first 20 bytes of the buffer.
#pragma once

#include "platform/types.h"

struct SHA1Context {
    UINT state[5];
    UINT blocks;    // 64-byte blocks compressed so far
    UINT count;     // bytes in the buffer, 0 to 64
    BYTE buffer[64];
};

void Sha1Init(SHA1Context* pCtx);
// A null pointer only flushes a full buffer left by an earlier call.
void Sha1Update(SHA1Context* pCtx, const BYTE* pbData, unsigned int uLen);
void Sha1Final(SHA1Context* pCtx);
void Sha1Transform(SHA1Context* pCtx, const BYTE block[64]);
