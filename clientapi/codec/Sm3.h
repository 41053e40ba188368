// SM3 (GM/T 0004) over a caller-owned context, wrapping the shared core.
#pragma once

#include "hostcrypto/sm3.h"
#include "platform/types.h"

// Message length in bytes (two words, low word first), state, block buffer.
using SM3Context = hostcrypto::sm3::context;

void Sm3Init(SM3Context* pCtx);
// Does nothing for a length of 0 or less.
void Sm3Update(SM3Context* pCtx, const BYTE* pbData, int iLen);
// Leaves the context as it is; the caller wipes it.
void Sm3Final(SM3Context* pCtx, BYTE digest[32]);
void Sm3Compress(UINT state[8], const BYTE block[64]);
