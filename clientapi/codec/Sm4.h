// SM4 (GM/T 0002) block cipher with streaming ECB and CBC and PKCS#7 padding, over the shared core.
// Results: 0 success, SM4_E_ARGUMENT (-3) bad argument or short capacity, SM4_E_PADDING (-202) bad padding.
// Capacities are in/out: the output capacity on entry, the bytes written on return.
#pragma once

#include "platform/types.h"

#define SM4_E_ARGUMENT (-3)
#define SM4_E_PADDING (-202)

struct SM4Context {
    int iDirection;         // 1 encryption and ECB decryption, 0 CBC decryption
    UINT uRoundKeys[32];    // encryption order, reversed for decryption
    BYTE bPartial[16];      // input of an unfinished block
    BYTE bHeld[16];         // last decrypted block, held back until the final call
    int iPartialLen;
    int iBlockSize;         // 16
    int iBlockMask;         // 15
    int iHeld;              // 1 while a decrypted block is held back
    int iNoPadding;         // ECB decryption: set to 1 before the final when the data carries no padding
};

int Sm4EcbEncryptInit(SM4Context* pCtx, const BYTE key[16]);
int Sm4CbcEncryptInit(SM4Context* pCtx, const BYTE key[16]);
int Sm4EcbDecryptInit(SM4Context* pCtx, const BYTE key[16]);
int Sm4CbcDecryptInit(SM4Context* pCtx, const BYTE key[16]);

int Sm4EcbUpdate(SM4Context* pCtx, const BYTE* pbIn, int iLen, BYTE* pbOut, int* piOutLen);
int Sm4CbcUpdate(SM4Context* pCtx, BYTE iv[16], const BYTE* pbIn, int iLen, BYTE* pbOut, int* piOutLen);
int Sm4EcbEncryptFinal(SM4Context* pCtx, BYTE* pbOut, int* piOutLen);
int Sm4CbcEncryptFinal(SM4Context* pCtx, BYTE iv[16], BYTE* pbOut, int* piOutLen);

int Sm4EcbDecryptUpdate(SM4Context* pCtx, const BYTE* pbIn, int iLen, BYTE* pbOut, int* piOutLen);
int Sm4CbcDecryptUpdate(SM4Context* pCtx, BYTE iv[16], const BYTE* pbIn, int iLen, BYTE* pbOut, int* piOutLen);
int Sm4EcbDecryptFinal(SM4Context* pCtx, BYTE* pbOut, int* piOutLen);
int Sm4CbcDecryptFinal(SM4Context* pCtx, BYTE* pbOut, int* piOutLen);

void Sm4SetKey(UINT roundKeys[32], const BYTE key[16]);
void Sm4SetDecryptKey(SM4Context* pCtx, const BYTE key[16]);
void Sm4CryptBlock(const UINT roundKeys[32], const BYTE in[16], BYTE out[16]);
// Whole 16-byte blocks of iLen; a trailing partial block is not touched.
void Sm4EcbBlocks(SM4Context* pCtx, int iLen, BYTE* pbOut, const BYTE* pbIn);
// iDirection 1 encrypts, 0 decrypts; the vector is updated in place; input and output may be one buffer.
void Sm4CbcBlocks(SM4Context* pCtx, BYTE iv[16], int iLen, BYTE* pbOut, int iDirection, const BYTE* pbIn);
