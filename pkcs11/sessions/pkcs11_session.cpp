/*
 * Maps a session's state to an access level, an operation kind to its slot, and a login value to
 * the session's next state.
 */
#include "pkcs11/sessions/pkcs11_session.h"

#include "pkcs11/token/pkcs11_token.h"

namespace pkcs11 {

int pkcs11_session::access_level() const {
    switch (state) {
        case CKS_RO_PUBLIC_SESSION: return 0;
        case CKS_RW_PUBLIC_SESSION: return 1;
        case CKS_RO_USER_FUNCTIONS: return 2;
        case CKS_RW_USER_FUNCTIONS: return 3;
        default: return 4;
    }
}

operation_slot& pkcs11_session::slot_for(operation_kind kind) {
    switch (kind) {
        case operation_kind::encrypt:
        case operation_kind::decrypt: return cipher_slot;
        case operation_kind::digest: return digest_slot;
        default: return sign_slot;
    }
}

bool pkcs11_session::take_login_state(int login) {
    if (read_write()) {
        // A login value other than kLoginSo and kLoginUser gives the public state.
        state = login == kLoginSo ? CKS_RW_SO_FUNCTIONS
                : login == kLoginUser ? CKS_RW_USER_FUNCTIONS
                                      : CKS_RW_PUBLIC_SESSION;
        return true;
    }
    // Tested before the assignment, because PKCS#11 has no read-only SO state.
    if (login == kLoginSo) return false;
    state = login == kLoginUser ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
    return true;
}

}  // namespace pkcs11
