// Object calls, the object search and the key calls. The object layer (attributes, token files,
// search) is not part of this library yet: after the session lookup these answer
// CKR_FUNCTION_NOT_SUPPORTED, and a search ends as any search does.
#include "pkcs11/exports/entry_frame.h"

using namespace pkcs11;

namespace {

CK_RV object_call(CK_SESSION_HANDLE session) {
    return session_entry(session, [](Pkcs11Core&, pkcs11_session&, pkcs11_token&) {
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

}  // namespace

SUITE_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    return object_call(hSession);
}
SUITE_EXPORT CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                                CK_OBJECT_HANDLE_PTR) {
    return object_call(hSession);
}
SUITE_EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE) { return object_call(hSession); }
SUITE_EXPORT CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE, CK_ULONG_PTR) {
    return object_call(hSession);
}
SUITE_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) {
    return object_call(hSession);
}
SUITE_EXPORT CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) {
    return object_call(hSession);
}
SUITE_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR, CK_ULONG) {
    return object_call(hSession);
}
SUITE_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR) {
    return object_call(hSession);
}
SUITE_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE) {
    return locked_entry([](Pkcs11Core&) { return CKR_OK; });
}
SUITE_EXPORT CK_RV C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG,
                                 CK_OBJECT_HANDLE_PTR) {
    return object_call(hSession);
}
SUITE_EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG,
                                     CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR) {
    return object_call(hSession);
}
SUITE_EXPORT CK_RV C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE,
                             CK_BYTE_PTR, CK_ULONG_PTR) {
    return object_call(hSession);
}
SUITE_EXPORT CK_RV C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG,
                               CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    return object_call(hSession);
}
SUITE_EXPORT CK_RV C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR,
                               CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    return object_call(hSession);
}
