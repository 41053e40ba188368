// The session side of encrypt, decrypt, digest, sign and verify. Operation contexts come with
// the mechanism layer; until a context exists a session's operation slots stay empty, so a start
// finds no key object the session may use or no mechanism, and every later step finds no
// operation.
#include "pkcs11/exports/entry_frame.h"
#include "pkcs11/object_calls/visible_object.h"

using namespace pkcs11;

namespace {

// A start that needs a key object the session may see.
CK_RV key_start(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
    return session_entry(session, [&](Pkcs11Core&, pkcs11_session& s, pkcs11_token& token) {
        return find_visible(s, token, key) ? CKR_MECHANISM_INVALID : CKR_OBJECT_HANDLE_INVALID;
    });
}

// A step of a running operation: none runs.
CK_RV operation_step(CK_SESSION_HANDLE session, bool arguments_ok) {
    if (!arguments_ok) return CKR_ARGUMENTS_BAD;
    return session_entry(session, [](Pkcs11Core&, pkcs11_session&, pkcs11_token&) {
        return CKR_OPERATION_NOT_INITIALIZED;
    });
}

CK_RV not_supported() {
    return locked_entry([](Pkcs11Core&) { return CKR_FUNCTION_NOT_SUPPORTED; });
}

}  // namespace

SUITE_EXPORT CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return key_start(hSession, pMechanism, hKey);
}
SUITE_EXPORT CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return key_start(hSession, pMechanism, hKey);
}
SUITE_EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return key_start(hSession, pMechanism, hKey);
}
SUITE_EXPORT CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return key_start(hSession, pMechanism, hKey);
}

SUITE_EXPORT CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
    if (pMechanism == nullptr) return CKR_ARGUMENTS_BAD;
    return session_entry(hSession, [](Pkcs11Core&, pkcs11_session&, pkcs11_token&) { return CKR_MECHANISM_INVALID; });
}

// The key's value must be readable (at most 256 bytes) before the digest slot is looked at.
SUITE_EXPORT CK_RV C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey) {
    return session_entry(hSession, [&](Pkcs11Core&, pkcs11_session& session, pkcs11_token& token) -> CK_RV {
        const pkcs11_object* key = find_visible(session, token, hKey);
        if (key == nullptr) return CKR_OBJECT_HANDLE_INVALID;
        const pkcs11_attribute* value = key->attributes.find(CKA_VALUE);
        if (value == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
        if (value->value.size() > 256) return CKR_BUFFER_TOO_SMALL;
        return CKR_OPERATION_NOT_INITIALIZED;
    });
}

SUITE_EXPORT CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG, CK_BYTE_PTR,
                             CK_ULONG_PTR pulEncryptedDataLen) {
    return operation_step(hSession, pData != nullptr && pulEncryptedDataLen != nullptr);
}
SUITE_EXPORT CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG, CK_BYTE_PTR,
                             CK_ULONG_PTR) {
    return operation_step(hSession, pEncryptedData != nullptr);
}
SUITE_EXPORT CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return operation_step(hSession, pData != nullptr);
}
SUITE_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return operation_step(hSession, pData != nullptr);
}
SUITE_EXPORT CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG, CK_BYTE_PTR, CK_ULONG) {
    return operation_step(hSession, pData != nullptr);
}

SUITE_EXPORT CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG, CK_BYTE_PTR,
                                   CK_ULONG_PTR) {
    return operation_step(hSession, pPart != nullptr);
}
SUITE_EXPORT CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG, CK_BYTE_PTR,
                                   CK_ULONG_PTR) {
    return operation_step(hSession, pEncryptedPart != nullptr);
}
SUITE_EXPORT CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG) {
    return operation_step(hSession, pPart != nullptr);
}
SUITE_EXPORT CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG) {
    return operation_step(hSession, pPart != nullptr);
}
SUITE_EXPORT CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG) {
    return operation_step(hSession, pPart != nullptr);
}

SUITE_EXPORT CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR) {
    return operation_step(hSession, true);
}
SUITE_EXPORT CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR) {
    return operation_step(hSession, true);
}
SUITE_EXPORT CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR) {
    return operation_step(hSession, true);
}
SUITE_EXPORT CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR) {
    return operation_step(hSession, true);
}
SUITE_EXPORT CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG) {
    return operation_step(hSession, true);
}

// Dual-function updates: the cipher step comes first and decides.
SUITE_EXPORT CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG, CK_BYTE_PTR,
                                         CK_ULONG_PTR) {
    return operation_step(hSession, pPart != nullptr);
}
SUITE_EXPORT CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG, CK_BYTE_PTR,
                                       CK_ULONG_PTR) {
    return operation_step(hSession, pPart != nullptr);
}
SUITE_EXPORT CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG,
                                         CK_BYTE_PTR, CK_ULONG_PTR) {
    return operation_step(hSession, pEncryptedPart != nullptr);
}
SUITE_EXPORT CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG,
                                         CK_BYTE_PTR, CK_ULONG_PTR) {
    return operation_step(hSession, pEncryptedPart != nullptr);
}

// Recovery signatures are not offered.
SUITE_EXPORT CK_RV C_SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return not_supported(); }
SUITE_EXPORT CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return not_supported();
}
SUITE_EXPORT CK_RV C_VerifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return not_supported();
}
SUITE_EXPORT CK_RV C_SignRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return locked_entry([&](Pkcs11Core& core) {
        return core.sessions.find(hSession) ? CKR_FUNCTION_NOT_SUPPORTED : CKR_SESSION_HANDLE_INVALID;
    });
}
