// Opening, closing and describing sessions, and the calls this library does not run in parallel
// or keep state for.
#include "pkcs11/exports/entry_frame.h"
#include "pkcs11/token/core_calls.h"

using namespace pkcs11;

namespace {

// Opens the application if needed and lets a token without a verified login read as nobody.
void refresh_login_state(pkcs11_token& token) {
    // If the application cannot be opened, token.login stays as it was and the callers go on with
    // the last known login.
    if (token.open_application() != CKR_OK) return;
    BYTE b0 = 0, b1 = 0, b2 = 0, b3 = 0;
    ULONG state = 0;
    // Only a successful query that reports state 0 resets the login. The four byte outputs are
    // needed for the call and not used afterwards.
    if (SKF_GetApplicationInfoEx(token.application(), &b0, &b1, &b2, &b3, &state) != SAR_OK || state != 0) return;
    // Uncounting depends on a recorded login, so a second refresh in the same state finds
    // kLoginNobody and does not uncount again.
    if (token.login != kLoginNobody) token.uncount_login();
    token.login = kLoginNobody;
}

// Closes a session on its token: its session objects deleted, counts decreased, and the login
// ends with the last session.
void close_on_token(pkcs11_token& token, const pkcs11_session& session) {
    token.objects.forget_session(session.handle);
    // The counters are unsigned, so the tests against zero keep an extra close from wrapping them
    // round to a huge value. A read/write session takes one from both counters, a read-only one
    // from the total alone.
    if (session.read_write() && token.info.ulRwSessionCount > 0) --token.info.ulRwSessionCount;
    if (token.info.ulSessionCount > 0) --token.info.ulSessionCount;
    // This must follow the decrease: going from 2 sessions to 1 keeps the login, going from 1 to 0
    // ends it. A login that is still counted is ended too, even when token.login already says
    // nobody.
    if (token.info.ulSessionCount == 0 && (token.login != kLoginNobody || token.login_counted())) token.logout_effect();
}

}  // namespace

SUITE_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                                 CK_SESSION_HANDLE_PTR phSession) {
    return locked_entry([&](Pkcs11Core& core) -> CK_RV {
        if (!core.initialised) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
        if (phSession == nullptr) return CKR_ARGUMENTS_BAD;
        pkcs11_token* token = core.find_token(slotID);
        if (token == nullptr) return CKR_SLOT_ID_INVALID;
        const bool read_write = (flags & CKF_RW_SESSION) != 0;
        // An SO login excludes read-only sessions. This test looks at the open sessions, and the
        // one after the refresh looks at the token's own login.
        if (!read_write && core.sessions.any_so_session(token->instance())) return CKR_SESSION_READ_WRITE_SO_EXISTS;
        refresh_login_state(*token);
        if (!read_write && token->login == kLoginSo) return CKR_SESSION_READ_WRITE_SO_EXISTS;
        // All refusals come before this line, so a refused call leaves neither a session nor a
        // changed count behind.
        pkcs11_session* session = core.sessions.add();
        session->application = pApplication;
        session->notify = Notify;
        session->slot_id = token->slot_id;
        session->token_instance = token->instance();
        // The flags are rebuilt from the two known bits, so other bits the caller passed are not
        // stored.
        session->flags = CKF_SERIAL_SESSION | (read_write ? CKF_RW_SESSION : 0);
        // Login belongs to the token, so a session opened after a login starts in the logged-in
        // state.
        session->take_login_state(token->login);
        ++token->info.ulSessionCount;
        if (read_write) ++token->info.ulRwSessionCount;
        *phSession = session->handle;
        return CKR_OK;
    });
}

SUITE_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
    return locked_entry([&](Pkcs11Core& core) -> CK_RV {
        pkcs11_session* session = core.sessions.find(hSession);
        if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
        // The lookup goes by token instance, not by slot. When that instance is gone, the session
        // is still removed and the close succeeds.
        if (pkcs11_token* token = core.tokens.find_instance(session->token_instance)) close_on_token(*token, *session);
        core.sessions.remove(hSession);
        return CKR_OK;
    });
}

SUITE_EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
    return slot_entry(slotID, CKR_DEVICE_REMOVED, [&](Pkcs11Core& core, pkcs11_token& token) -> CK_RV {
        for (pkcs11_session* session : core.sessions.of_token(token.instance())) {
            // The session is removed only after this call, which still reads its handle and flags.
            close_on_token(token, *session);
            core.sessions.remove(session->handle);
        }
        // This runs even when the token had no open session, so the login ends in that case as
        // well.
        token.logout_effect();
        return CKR_OK;
    });
}

SUITE_EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    return session_entry(hSession, [&](Pkcs11Core&, pkcs11_session& session, pkcs11_token& token) -> CK_RV {
        // The refresh comes first so that the reported state follows the token's present login and
        // not the one seen at the last call.
        refresh_login_state(token);
        if (!session.take_login_state(token.login)) return CKR_SESSION_READ_WRITE_SO_EXISTS;
        pInfo->slotID = session.slot_id;
        pInfo->state = session.state;
        pInfo->flags = session.flags;
        pInfo->ulDeviceError = skf::last_status_word;
        return CKR_OK;
    });
}

// Operation state cannot be saved or restored, and recovery signatures are not offered.
SUITE_EXPORT CK_RV C_GetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
    return locked_entry([](Pkcs11Core&) { return CKR_FUNCTION_NOT_SUPPORTED; });
}

SUITE_EXPORT CK_RV C_SetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE,
                                       CK_OBJECT_HANDLE) {
    return locked_entry([](Pkcs11Core&) { return CKR_FUNCTION_NOT_SUPPORTED; });
}

SUITE_EXPORT CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) {
    return locked_entry([](Pkcs11Core&) { return CKR_FUNCTION_NOT_PARALLEL; });
}

SUITE_EXPORT CK_RV C_CancelFunction(CK_SESSION_HANDLE) {
    return locked_entry([](Pkcs11Core&) { return CKR_FUNCTION_NOT_PARALLEL; });
}
