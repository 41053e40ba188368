/*
 * Keeps one core for the process and ties its state to the process that owns it. The worker gets
 * two callbacks, and both take the library lock before they touch the token list. In a fork child
 * the state is emptied by the pthread_atfork handler or, where that did not run, by
 * adopt_if_child(), which compares owner_ with the current process identity.
 */
#include "pkcs11/frame/pkcs11_core.h"

#include <pthread.h>

#include "pkcs11/frame/library_lock.h"
#include "pkcs11/token/core_calls.h"
#include "platform/process_identity.h"
#include "skf/device/device_sc_manager.h"
#include "skf/device/sc_device_proxy.h"
#include "skf/frame/export_lock.h"
#include "skf/objects/gm_sc_dev_list.h"

namespace pkcs11 {

Pkcs11Core& Pkcs11Core::instance() {
    static Pkcs11Core* core = new Pkcs11Core;
    return *core;
}

Pkcs11Core::Pkcs11Core()
    : worker([this] {
                 library_frame lock;
                 tokens.ensure_initial_scan();
                 if (!tokens.take_scan_for_worker()) tokens.rescan();
             },
             [this] {
                 library_frame lock;
                 tokens.ensure_initial_scan();
                 if (!tokens.take_scan_for_worker()) tokens.update_after_event();
             }),
      owner_(platform::CurrentProcessIdentity()) {
    // The core's singletons are made first: the fork handler and the worker find them made.
    skf::gm_sc_dev_list::instance();
    skf::device_sc_manager::instance();
    skf::export_lock();
    library_lock::instance();
    pthread_atfork(nullptr, nullptr, &Pkcs11Core::after_fork_in_child);
}

void Pkcs11Core::adopt_if_child() {
    if (owner_.load(std::memory_order_relaxed) == platform::CurrentProcessIdentity()) return;
    // after_fork_in_child() does not touch these two device lists, so they are forgotten here. It
    // comes last because it stores the new owner_, after which this method returns at its
    // comparison.
    skf::sc_device_proxy::instance().forget_parent_devices();
    skf::gm_sc_dev_list::forget_parent_devices();
    after_fork_in_child();
}

void Pkcs11Core::after_fork_in_child() {
    Pkcs11Core& core = instance();
    core.owner_ = platform::CurrentProcessIdentity();
    core.initialised = false;
    core.finalised = false;
    core.finalize_pending = false;
    library_lock::instance().forget();
    core.worker.forget();
    core.tokens.forget();
    core.sessions.forget();
}

void Pkcs11Core::end_logins() {
    for (CK_SLOT_ID slot_id : tokens.slot_ids()) {
        pkcs11_token* token = tokens.find(slot_id);
        if (token->login == kLoginNobody && !token->login_counted()) continue;
        token->logout_effect();
        // The login is read after logout_effect(), so the sessions get the state the logout left.
        sessions.apply_login_state(token->instance(), token->login);
    }
}

// Either output may be null when the caller does not need it; both are left unwritten on failure.
CK_RV Pkcs11Core::find_session(CK_SESSION_HANDLE handle, pkcs11_session** session, pkcs11_token** token) {
    pkcs11_session* found = sessions.find(handle);
    if (found == nullptr) return CKR_SESSION_HANDLE_INVALID;
    pkcs11_token* owner = tokens.find_instance(found->token_instance);
    if (owner == nullptr) return CKR_DEVICE_REMOVED;
    if (session) *session = found;
    if (token) *token = owner;
    return CKR_OK;
}

}  // namespace pkcs11
