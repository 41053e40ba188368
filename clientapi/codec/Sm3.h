// SM3 (GM/T 0004) over a caller-owned context.
#pragma once

#include "platform/types.h"

struct SM3Context {
    UINT total[2];  // message length in bytes, low word first
    UINT state[8];
    BYTE buffer[64];
};

void Sm3Init(SM3Context* pCtx);
// Does nothing for a length of 0 or less.
void Sm3Update(SM3Context* pCtx, const BYTE* pbData, int iLen);
// Leaves the context as it is; the caller wipes it.
void Sm3Final(SM3Context* pCtx, BYTE digest[32]);
void Sm3Compress(UINT state[8], const BYTE block[64]);
