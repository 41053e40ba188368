/*
 * Owns the open sessions in one vector and looks them up by handle or token instance with linear
 * scans; login changes reach a token's sessions through of_token.
 */
#include "pkcs11/sessions/pkcs11_session_mgr.h"

#include "pkcs11/frame/handle_counter.h"

namespace pkcs11 {

pkcs11_session* pkcs11_session_mgr::add() {
    auto session = std::make_unique<pkcs11_session>();
    session->handle = next_handle();
    sessions_.push_back(std::move(session));
    // The pointer survives later growth of the vector, which moves only the unique_ptrs.
    // token_instance is still 0, so of_token finds the session under its real instance only once
    // the caller sets it.
    return sessions_.back().get();
}

pkcs11_session* pkcs11_session_mgr::find(CK_SESSION_HANDLE handle) const {
    for (const auto& session : sessions_)
        if (session->handle == handle) return session.get();
    return nullptr;
}

void pkcs11_session_mgr::remove(CK_SESSION_HANDLE handle) {
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if ((*it)->handle == handle) {
            sessions_.erase(it);
            // erase invalidates the iterator, so the loop must end here.
            return;
        }
    }
}

std::vector<pkcs11_session*> pkcs11_session_mgr::of_token(uint64_t token_instance) const {
    std::vector<pkcs11_session*> found;
    for (const auto& session : sessions_)
        if (session->token_instance == token_instance) found.push_back(session.get());
    return found;
}

void pkcs11_session_mgr::apply_login_state(uint64_t token_instance, int login) {
    for (pkcs11_session* session : of_token(token_instance)) session->take_login_state(login);
}

bool pkcs11_session_mgr::any_so_session(uint64_t token_instance) const {
    for (pkcs11_session* session : of_token(token_instance))
        if (session->state == CKS_RW_SO_FUNCTIONS) return true;
    return false;
}

}  // namespace pkcs11
