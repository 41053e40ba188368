// Login, logout, the PIN calls and the token's random numbers.
#include "pkcs11/exports/entry_frame.h"
#include "pkcs11/token/core_calls.h"
#include "pkcs11/token/token_login.h"

using namespace pkcs11;

// Handles login, logout, PIN changes and random numbers by turning a session handle into a session
// and its token under the library lock, then passing both to the token layer. C_InitPIN does the
// two lookups itself, because it tests the session state between them. The result goes back
// through the frame, which translates core codes into the standard's values.
SUITE_EXPORT CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
                           CK_ULONG ulPinLen) {
    // CK_USER_TYPE is unsigned, so this one comparison limits it to 0 to 2; type 3 is refused even
    // when the handle is bad too.
    if (userType > CKU_CONTEXT_SPECIFIC) return CKR_USER_TYPE_INVALID;
    return session_entry(hSession, [&](Pkcs11Core& core, pkcs11_session&, pkcs11_token& token) {
        return token_login(token, core.sessions, userType, pPin, ulPinLen);
    });
}

SUITE_EXPORT CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
    return session_entry(hSession, [&](Pkcs11Core& core, pkcs11_session& session, pkcs11_token& token) {
        return token_logout(token, core.sessions, session);
    });
}

SUITE_EXPORT CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    return locked_entry([&](Pkcs11Core& core) -> CK_RV {
        pkcs11_session* session = core.sessions.find(hSession);
        if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
        // Tested before the token is looked up: without an SO login the answer is
        // CKR_USER_NOT_LOGGED_IN, even if the token has gone.
        if (session->state != CKS_RW_SO_FUNCTIONS) return CKR_USER_NOT_LOGGED_IN;
        pkcs11_token* token = core.tokens.find_instance(session->token_instance);
        if (token == nullptr) return CKR_DEVICE_REMOVED;
        return token_init_pin(*token, pPin, ulPinLen);
    });
}

SUITE_EXPORT CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
                            CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen) {
    return session_entry(hSession, [&](Pkcs11Core&, pkcs11_session& session, pkcs11_token& token) {
        return token_set_pin(token, session, pOldPin, ulOldLen, pNewPin, ulNewLen);
    });
}

// The seed is accepted but not read; the answer depends on the session lookup alone.
SUITE_EXPORT CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG) {
    return session_entry(hSession, [](Pkcs11Core&, pkcs11_session&, pkcs11_token&) { return CKR_OK; });
}

SUITE_EXPORT CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomLen) {
    if (pRandomData == nullptr && ulRandomLen > 0) return CKR_ARGUMENTS_BAD;
    // The length is cast to 32 bits below; with a 64-bit CK_ULONG, 4294967296 would become 0.
    if (ulRandomLen > UINT32_MAX) return CKR_ARGUMENTS_BAD;
    return session_entry(hSession, [&](Pkcs11Core&, pkcs11_session&, pkcs11_token& token) -> CK_RV {
        // Zero bytes succeed without touching the device, but only after the handle has proved
        // valid.
        if (ulRandomLen == 0) return CKR_OK;
        token.connect_if_needed();
        return skf::gen_random(token.device(), pRandomData, static_cast<uint32_t>(ulRandomLen));
    });
}
