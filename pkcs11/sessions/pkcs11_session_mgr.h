// The open sessions in opening order.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "pkcs11/sessions/pkcs11_session.h"

namespace pkcs11 {

class pkcs11_session_mgr {
public:
    // A new session with a fresh handle, appended to the list.
    pkcs11_session* add();
    pkcs11_session* find(CK_SESSION_HANDLE handle) const;
    // Takes the session out of the list and deletes it.
    void remove(CK_SESSION_HANDLE handle);
    // The sessions opened on a token instance, in list order.
    std::vector<pkcs11_session*> of_token(uint64_t token_instance) const;
    // Every session of the token instance takes the login state (read-only ones stay for the SO).
    void apply_login_state(uint64_t token_instance, int login);
    bool any_so_session(uint64_t token_instance) const;
    void clear() { sessions_.clear(); }
    // In a child after fork(): the parent's sessions are dropped.
    void forget() { sessions_.clear(); }

private:
    std::vector<std::unique_ptr<pkcs11_session>> sessions_;
};

}  // namespace pkcs11
