// Exports of the frame itself: the last status word, the device filter string and OEM name word,
// and the host-side conversion of a DER RSA private key. None of them takes the export lock.
#include "platform/export.h"
#include "skf/crypto/rsa_key_blob.h"
#include "skf/frame/enum_strings.h"
#include "skf/frame/skf_types.h"
#include "skf/frame/status_word.h"

SUITE_EXPORT ULONG SKF_GetLastDevError() { return skf::last_status_word; }

SUITE_EXPORT ULONG VLF_SetEnumDeviceString(const char* szDeviceFilter, const char* szOemName) {
    return skf::set_enum_device_string(szDeviceFilter, szOemName);
}

SUITE_EXPORT ULONG VLF_X509Der2RSAPRIVATEKEYBLOB(BYTE* pbDer, ULONG ulDerLen, RSAPRIVATEKEYBLOB* pBlob) {
    if (pbDer == nullptr || pBlob == nullptr) return 1;
    return skf::rsa_der_to_private_key_blob(pbDer, ulDerLen, pBlob);
}
