// The 25 provider functions, in the order the forwarder looks them up:
// X(name, parameter list, argument list).
#pragma once

#include "platform/cspdk.h"

// Calls X once per provider function, so one definition of X can generate a pointer table, exports
// or forwarding bodies from the same list. The two lists keep their parentheses so that their
// commas do not split the macro arguments: with X(name, params, args), "BOOL name params" becomes
// BOOL CPDestroyKey(HCRYPTPROV hProv, HCRYPTKEY hKey) and "fn args" becomes fn(hProv, hKey). The
// argument list must repeat the parameter names in the same order. Each line but the last ends in
// a backslash, and a // comment inside would swallow the rest of the list. The names must also
// agree with the expected exports in forwarder_test.cpp.
#define CSP_FUNCTIONS(X)                                                                                            \
  X(CPAcquireContext, (HCRYPTPROV * phProv, LPCSTR szContainer, DWORD dwFlags, PVTableProvStruc pVTable),            \
    (phProv, szContainer, dwFlags, pVTable))                                                                         \
  X(CPReleaseContext, (HCRYPTPROV hProv, DWORD dwFlags), (hProv, dwFlags))                                           \
  X(CPGenKey, (HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY * phKey), (hProv, Algid, dwFlags, phKey))    \
  X(CPDeriveKey, (HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags, HCRYPTKEY * phKey),           \
    (hProv, Algid, hBaseData, dwFlags, phKey))                                                                       \
  X(CPDestroyKey, (HCRYPTPROV hProv, HCRYPTKEY hKey), (hProv, hKey))                                                 \
  X(CPSetKeyParam, (HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags),             \
    (hProv, hKey, dwParam, pbData, dwFlags))                                                                         \
  X(CPGetKeyParam,                                                                                                   \
    (HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, LPBYTE pbData, LPDWORD pcbDataLen, DWORD dwFlags),             \
    (hProv, hKey, dwParam, pbData, pcbDataLen, dwFlags))                                                             \
  X(CPExportKey,                                                                                                     \
    (HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTKEY hPubKey, DWORD dwBlobType, DWORD dwFlags, LPBYTE pbData,            \
     LPDWORD pcbDataLen),                                                                                            \
    (hProv, hKey, hPubKey, dwBlobType, dwFlags, pbData, pcbDataLen))                                                 \
  X(CPImportKey,                                                                                                     \
    (HCRYPTPROV hProv, const BYTE* pbData, DWORD cbDataLen, HCRYPTKEY hPubKey, DWORD dwFlags, HCRYPTKEY * phKey),    \
    (hProv, pbData, cbDataLen, hPubKey, dwFlags, phKey))                                                             \
  X(CPEncrypt,                                                                                                       \
    (HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL fFinal, DWORD dwFlags, LPBYTE pbData,                  \
     LPDWORD pcbDataLen, DWORD cbBufLen),                                                                            \
    (hProv, hKey, hHash, fFinal, dwFlags, pbData, pcbDataLen, cbBufLen))                                             \
  X(CPDecrypt,                                                                                                       \
    (HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL fFinal, DWORD dwFlags, LPBYTE pbData,                  \
     LPDWORD pcbDataLen),                                                                                            \
    (hProv, hKey, hHash, fFinal, dwFlags, pbData, pcbDataLen))                                                       \
  X(CPCreateHash, (HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH * phHash),              \
    (hProv, Algid, hKey, dwFlags, phHash))                                                                           \
  X(CPHashData, (HCRYPTPROV hProv, HCRYPTHASH hHash, const BYTE* pbData, DWORD cbDataLen, DWORD dwFlags),            \
    (hProv, hHash, pbData, cbDataLen, dwFlags))                                                                      \
  X(CPHashSessionKey, (HCRYPTPROV hProv, HCRYPTHASH hHash, HCRYPTKEY hKey, DWORD dwFlags),                           \
    (hProv, hHash, hKey, dwFlags))                                                                                   \
  X(CPDestroyHash, (HCRYPTPROV hProv, HCRYPTHASH hHash), (hProv, hHash))                                             \
  X(CPSignHash,                                                                                                      \
    (HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription, DWORD dwFlags, LPBYTE pbSignature,  \
     LPDWORD pcbSigLen),                                                                                             \
    (hProv, hHash, dwKeySpec, szDescription, dwFlags, pbSignature, pcbSigLen))                                       \
  X(CPVerifySignature,                                                                                               \
    (HCRYPTPROV hProv, HCRYPTHASH hHash, const BYTE* pbSignature, DWORD cbSigLen, HCRYPTKEY hPubKey,                 \
     LPCWSTR szDescription, DWORD dwFlags),                                                                          \
    (hProv, hHash, pbSignature, cbSigLen, hPubKey, szDescription, dwFlags))                                          \
  X(CPGenRandom, (HCRYPTPROV hProv, DWORD cbLen, LPBYTE pbBuffer), (hProv, cbLen, pbBuffer))                         \
  X(CPGetUserKey, (HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY * phUserKey), (hProv, dwKeySpec, phUserKey))         \
  X(CPSetProvParam, (HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData, DWORD dwFlags),                            \
    (hProv, dwParam, pbData, dwFlags))                                                                               \
  X(CPGetProvParam, (HCRYPTPROV hProv, DWORD dwParam, LPBYTE pbData, LPDWORD pcbDataLen, DWORD dwFlags),             \
    (hProv, dwParam, pbData, pcbDataLen, dwFlags))                                                                   \
  X(CPSetHashParam, (HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags),          \
    (hProv, hHash, dwParam, pbData, dwFlags))                                                                        \
  X(CPGetHashParam,                                                                                                  \
    (HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, LPBYTE pbData, LPDWORD pcbDataLen, DWORD dwFlags),           \
    (hProv, hHash, dwParam, pbData, pcbDataLen, dwFlags))                                                            \
  X(CPDuplicateHash, (HCRYPTPROV hUID, HCRYPTHASH hHash, LPDWORD pdwReserved, DWORD dwFlags, HCRYPTHASH * phHash),   \
    (hUID, hHash, pdwReserved, dwFlags, phHash))                                                                     \
  X(CPDuplicateKey, (HCRYPTPROV hUID, HCRYPTKEY hKey, LPDWORD pdwReserved, DWORD dwFlags, HCRYPTKEY * phKey),        \
    (hUID, hKey, pdwReserved, dwFlags, phKey))
