// The Cert_ functions of the library's C interface (the public form is include/tokensuite/tarn_deridodazuv.h).
#pragma once

#include "platform/export.h"
#include "platform/types.h"

// Comes before the calls that look up keys, since it fills the key manager they search. On false,
// GetErrorCode tells why, except that a null path leaves it 0.
SUITE_EXPORT bool Cert_Init(const WCHAR* dbPath);
SUITE_EXPORT bool Cert_Release();
SUITE_EXPORT bool Cert_GetDevChanged();
// outBytes counts bytes, not characters: an array of 10 WCHAR is passed as 20. Text that does not
// fit gives 0 and last error 2023.
SUITE_EXPORT int Cert_GetKeyUsing(WCHAR* out, unsigned int outBytes);
SUITE_EXPORT int Cert_GetAllKeyCert(const WCHAR* keyDriverId, WCHAR* out, unsigned int outBytes);
SUITE_EXPORT int Cert_GetAllCertGivenInfo(const WCHAR* keyDriverId, WCHAR* out, unsigned int outBytes);
SUITE_EXPORT bool Cert_ChangeUserPin(const WCHAR* serial, const WCHAR* oldPin, const WCHAR* newPin, int* retries);
SUITE_EXPORT int Cert_CheckEmptyContainer();
SUITE_EXPORT int Cert_CheckEmptyContainerEx(WCHAR* out, unsigned int outBytes);
SUITE_EXPORT bool Cert_DelEmptyContainer(const WCHAR* pin, int* deleted, int* retries);
SUITE_EXPORT bool Cert_DelEmptyContainerEx(const WCHAR* subject, const WCHAR* pin, int* deleted, int* retries);
SUITE_EXPORT bool Cert_VerifyRootCert(const WCHAR* serial);
SUITE_EXPORT int Cert_Try(const char* fileName);
SUITE_EXPORT void Cert_CrashInspector();
SUITE_EXPORT void Cert_CrashInspectorHang();
// Reading the code does not clear it.
SUITE_EXPORT int GetErrorCode();
SUITE_EXPORT int fnDeriDodazuv();
SUITE_EXPORT int nDeriDodazuv;
