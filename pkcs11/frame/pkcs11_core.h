// The library's one core object: the token list, the session list, the slot-event worker and the
// initialisation state. It lives for the process and is never destroyed: a host's exit handler and
// its other threads may still call the library while the process exits.
#pragma once

#include <atomic>

#include "pkcs11/frame/ck.h"
#include "pkcs11/sessions/pkcs11_session_mgr.h"
#include "pkcs11/slots/pkcs11_token_mgr.h"
#include "pkcs11/slots/slot_event_worker.h"

namespace pkcs11 {

class Pkcs11Core {
public:
    static Pkcs11Core& instance();

    pkcs11_token_mgr tokens;
    pkcs11_session_mgr sessions;
    slot_event_worker worker;
    std::atomic<bool> finalize_pending{false};
    std::atomic<bool> initialised{false};
    // Set by C_Finalize, cleared by C_Initialize: calls in between are not initialised.
    std::atomic<bool> finalised{false};

    // Session lookup: CKR_SESSION_HANDLE_INVALID for an unknown handle, CKR_DEVICE_REMOVED when the
    // token instance the session was opened on is gone.
    CK_RV find_session(CK_SESSION_HANDLE handle, pkcs11_session** session, pkcs11_token** token);
    // Every token's login of this process ended as by a logout (C_Finalize); its sessions public.
    void end_logins();
    // Slot lookup, after the slot scan C_Initialize asked for; the result for an unknown slot is the
    // caller's. Called with the library lock held.
    pkcs11_token* find_token(CK_SLOT_ID slot_id) {
        tokens.ensure_initial_scan();
        return tokens.find(slot_id);
    }

    // In a child made without fork handlers (_Fork, clone): what the handlers do in a child of
    // fork(), at the child's first call, and the token core's devices forgotten as well.
    void adopt_if_child();

private:
    Pkcs11Core();
    static void after_fork_in_child();

    std::atomic<uint64_t> owner_;  // CurrentProcessIdentity() of the process the state is of
};

}  // namespace pkcs11
