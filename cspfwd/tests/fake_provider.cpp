// A provider with some of the 25 functions, recording what it receives.
#include <string>

#include "cspfwd/tests/FakeCall.h"
#include "platform/cspdk.h"
#include "platform/export.h"
#include "platform/lasterror.h"

// The single record, overwritten whole by each recorded call, so a test must read it before it
// makes the next one.
static FakeCall g_last;

SUITE_EXPORT const FakeCall* FakeProviderLastCall() { return &g_last; }

SUITE_EXPORT BOOL CPAcquireContext(HCRYPTPROV* phProv, LPCSTR szContainer, DWORD dwFlags, PVTableProvStruc pVTable) {
  // szContainer must not be null, as its length is taken. It is widened char by char, which keeps
  // ASCII text such as "container" intact.
  g_last = {"CPAcquireContext", 0, 0, dwFlags, pVTable, std::u16string(szContainer, szContainer + std::char_traits<char>::length(szContainer))};
  *phProv = 0x1234;
  return TRUE;
}

SUITE_EXPORT BOOL CPEncrypt(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTHASH, BOOL fFinal, DWORD dwFlags, LPBYTE pbData,
                            LPDWORD pcbDataLen, DWORD cbBufLen) {
  // The length written next is cbBufLen + fFinal, so 16 and TRUE give 17 and one number proves
  // that both arrived.
  g_last = {"CPEncrypt", hProv, hKey, dwFlags, pbData, u""};
  *pcbDataLen = cbBufLen + static_cast<DWORD>(fFinal);
  // A failure with its own error code lets the test see that the code outlives the way back
  // through the forwarder.
  SetLastError(0x8009000F);
  return FALSE;
}

SUITE_EXPORT BOOL CPSignHash(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription, DWORD dwFlags,
                             LPBYTE pbSignature, LPDWORD pcbSigLen) {
  // The XOR folds two arguments into one field: key spec 2 and flags 3 are recorded as 1. A null
  // description is recorded as empty text.
  g_last = {"CPSignHash", hProv, hHash, dwKeySpec ^ dwFlags, pbSignature, szDescription ? szDescription : u""};
  *pcbSigLen = 64;
  return TRUE;
}
