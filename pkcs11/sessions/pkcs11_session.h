// One open PKCS#11 session: its handle, flags and state, the token instance it was opened on, and
// its running object search.
#pragma once

#include <cstdint>
#include <memory>

#include "pkcs11/contexts/pkcs11_key_ctx.h"
#include "pkcs11/frame/ck.h"
#include "pkcs11/search/pkcs11_object_finder.h"

namespace pkcs11 {

enum class operation_kind { encrypt, decrypt, digest, sign, verify };

// A running operation: its context and which operation it was started for.
struct operation_slot {
    std::unique_ptr<pkcs11_key_ctx> context;
    operation_kind kind = operation_kind::digest;
};

struct pkcs11_session {
    CK_VOID_PTR application = nullptr;  // stored as given, never called
    CK_NOTIFY notify = nullptr;
    CK_STATE state = CKS_RW_PUBLIC_SESSION;
    CK_FLAGS flags = CKF_SERIAL_SESSION | CKF_RW_SESSION;
    CK_SESSION_HANDLE handle = 0;
    CK_SLOT_ID slot_id = 0;
    uint64_t token_instance = 0;
    std::unique_ptr<pkcs11_object_finder> search;
    operation_slot cipher_slot;  // encrypt or decrypt
    operation_slot digest_slot;
    operation_slot sign_slot;  // sign or verify

    // The slot an operation runs in.
    operation_slot& slot_for(operation_kind kind);

    bool read_write() const { return (flags & CKF_RW_SESSION) != 0; }
    // Public sessions 0 (read-only) and 1, user sessions 2 and 3, the SO session 4.
    int access_level() const;
    // The state that a login state gives this session; false for a read-only session while the SO
    // is logged in (the state then stays as it was).
    bool take_login_state(int login);
};

}  // namespace pkcs11
