// MD5 (RFC 1321) over a caller-owned context.
#pragma once

#include "platform/types.h"

struct MD5Context {
    UINT state[4];
    UINT count[2];  // message length in bits, low word first
    BYTE buffer[64];
};

void Md5Init(MD5Context* pCtx);
void Md5Update(MD5Context* pCtx, const BYTE* pbData, unsigned int uLen);
// Writes the digest and wipes the context.
void Md5Final(BYTE digest[16], MD5Context* pCtx);
void Md5Transform(UINT state[4], const BYTE block[64]);

// 16 digest bytes, then the upper-case hexadecimal text in UTF-16 and a UTF-16 zero (82 bytes).
// Does nothing for null bytes or output or a length of 0.
void Md5DigestHex(const BYTE* pbData, int iLen, BYTE* pbOutput);
