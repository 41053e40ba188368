// Object calls, the object search and the key calls.
#include "pkcs11/exports/entry_frame.h"
#include "pkcs11/keys/key_calls.h"
#include "pkcs11/object_calls/object_calls.h"
#include "pkcs11/objects/object_template.h"
#include "pkcs11/token/token_objects.h"

using namespace pkcs11;

// Carries the object, search and key calls from a session handle to the functions that do the
// work. The session frame takes the lock, finds the session and its token, and translates the
// result; the bodies mostly pass the caller's arguments on unchanged. A search is the one
// operation that keeps state here: C_FindObjectsInit stores a finder in the session, C_FindObjects
// draws handles from it over several calls, and C_FindObjectsFinal drops it. Those last two look
// the session up themselves, so they do not depend on the token still being present.
SUITE_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                  CK_OBJECT_HANDLE_PTR phObject) {
    return session_entry(hSession, [&](Pkcs11Core&, pkcs11_session& session, pkcs11_token& token) {
        return create_object(session, token, pTemplate, ulCount, phObject);
    });
}
// hObject is the source; the template holds the attributes in which the copy is to differ, and the
// new handle goes to phNewObject.
SUITE_EXPORT CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject) {
    return session_entry(hSession, [&](Pkcs11Core&, pkcs11_session& session, pkcs11_token& token) {
        return copy_object(session, token, hObject, pTemplate, ulCount, phNewObject);
    });
}
SUITE_EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
    return session_entry(hSession, [&](Pkcs11Core&, pkcs11_session& session, pkcs11_token& token) {
        return destroy_object_call(session, token, hObject);
    });
}
SUITE_EXPORT CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize) {
    return session_entry(hSession, [&](Pkcs11Core&, pkcs11_session& session, pkcs11_token& token) {
        return object_size(session, token, hObject, pulSize);
    });
}
SUITE_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                       CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    // Refused before the frame is entered, so a null template gives CKR_ARGUMENTS_BAD even with a
    // count of 0, a bad handle or a finalised library.
    if (pTemplate == nullptr) return CKR_ARGUMENTS_BAD;
    return session_entry(hSession, [&](Pkcs11Core&, pkcs11_session& session, pkcs11_token& token) {
        return get_attributes(session, token, hObject, pTemplate, ulCount);
    });
}
SUITE_EXPORT CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                       CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    if (pTemplate == nullptr) return CKR_ARGUMENTS_BAD;
    return session_entry(hSession, [&](Pkcs11Core&, pkcs11_session& session, pkcs11_token& token) {
        return set_attributes(session, token, hObject, pTemplate, ulCount);
    });
}

// A new search replaces a running one; the token's objects are loaded as the template needs.
SUITE_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    return session_entry(hSession, [&](Pkcs11Core&, pkcs11_session& session, pkcs11_token& token) -> CK_RV {
        // Checked before the reset, so a bad template leaves a running search usable. Whatever the
        // check reports, the caller sees CKR_ARGUMENTS_BAD.
        if (check_template(pTemplate, ulCount) != CKR_OK) return CKR_ARGUMENTS_BAD;
        // The old finder goes first. If loading or the allocation below throws, the session is
        // left with no search, and C_FindObjects then answers CKR_OPERATION_NOT_INITIALIZED.
        session.search.reset();
        ensure_objects_loaded(token, pTemplate, ulCount);
        // The finder is given the token's instance, not a pointer to the token, so each
        // C_FindObjects call looks the token up afresh and notices when it has gone.
        session.search = std::make_unique<pkcs11_object_finder>(token.instance(), pTemplate, ulCount);
        return CKR_OK;
    });
}
// Each call continues where the stored finder stands. The access level is read from the session on
// every call, not fixed when the search began.
SUITE_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                                 CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount) {
    // A null phObject is allowed only with a maximum of 0, where there is no handle to write.
    if (pulObjectCount == nullptr || (phObject == nullptr && ulMaxObjectCount > 0)) return CKR_ARGUMENTS_BAD;
    return locked_entry([&](Pkcs11Core& core) -> CK_RV {
        pkcs11_session* session = core.sessions.find(hSession);
        if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
        // The finder is empty before C_FindObjectsInit and again after C_FindObjectsFinal.
        if (!session->search) return CKR_OPERATION_NOT_INITIALIZED;
        // A search on a token that has gone finds nothing more.
        pkcs11_token* token = core.tokens.find_instance(session->search->token_instance());
        *pulObjectCount =
            token ? session->search->next(*token, session->access_level(), phObject, ulMaxObjectCount) : 0;
        // The end of a search is not an error: the caller sees a count of 0 with CKR_OK. The
        // finder stays in the session until C_FindObjectsFinal or a new C_FindObjectsInit.
        return CKR_OK;
    });
}
// Can be repeated: with no search running, or with an unknown handle, it still answers CKR_OK.
SUITE_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    return locked_entry([&](Pkcs11Core& core) {
        if (pkcs11_session* session = core.sessions.find(hSession)) session->search.reset();
        return CKR_OK;
    });
}

SUITE_EXPORT CK_RV C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,
                                 CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey) {
    return session_entry(hSession, [&](Pkcs11Core&, pkcs11_session& session, pkcs11_token& token) {
        return generate_key(session, token, pMechanism, pTemplate, ulCount, phKey);
    });
}
// Public comes before private in both the templates and the handles, and each template is followed
// by its own count. The paired arguments have the same types, so a swap would compile.
SUITE_EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                     CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                                     CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                                     CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
    return session_entry(hSession, [&](Pkcs11Core&, pkcs11_session& session, pkcs11_token& token) {
        return generate_key_pair(session, token, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount,
                                 pPrivateKeyTemplate, ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey);
    });
}
// hWrappingKey encrypts hKey; both are plain object handles, so their order matters. In PKCS#11 a
// null pWrappedKey asks for the length only, so it must not be refused here.
SUITE_EXPORT CK_RV C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,
                             CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen) {
    return session_entry(hSession, [&](Pkcs11Core&, pkcs11_session& session, pkcs11_token& token) {
        return wrap_key(session, token, pMechanism, hWrappingKey, hKey, pWrappedKey, pulWrappedKeyLen);
    });
}
// The wrapped key is input here, so its length is passed by value; the template describes the key
// object to be made.
SUITE_EXPORT CK_RV C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                               CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen,
                               CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
    return session_entry(hSession, [&](Pkcs11Core&, pkcs11_session& session, pkcs11_token& token) {
        return unwrap_key(session, token, pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen, pTemplate,
                          ulAttributeCount, phKey);
    });
}
// phKey is passed on unchecked: PKCS#11 has derive mechanisms that return their handles through
// the mechanism parameter and take a null phKey.
SUITE_EXPORT CK_RV C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,
                               CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
    return session_entry(hSession, [&](Pkcs11Core&, pkcs11_session& session, pkcs11_token& token) {
        return derive_key(session, token, pMechanism, hBaseKey, pTemplate, ulAttributeCount, phKey);
    });
}
