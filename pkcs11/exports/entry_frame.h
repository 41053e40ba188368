// The frame every entry point runs in: the library lock (unless the entry point takes none), and
// no C++ exception leaving the library.
#pragma once

#include <new>

#include "pkcs11/frame/ck.h"
#include "pkcs11/frame/library_lock.h"
#include "pkcs11/frame/pkcs11_core.h"
#include "platform/export.h"

namespace pkcs11 {

template <class Body>
CK_RV unlocked_entry(Body&& body) {
    try {
        return body(Pkcs11Core::instance());
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

// Holds the library lock around the body, in any state of the library.
template <class Body>
CK_RV settings_entry(Body&& body) {
    return unlocked_entry([&](Pkcs11Core& core) -> CK_RV {
        library_frame lock;
        return body(core);
    });
}

// A locked entry point; after C_Finalize, until the next C_Initialize, it answers
// CKR_CRYPTOKI_NOT_INITIALIZED without running.
template <class Body>
CK_RV locked_entry(Body&& body) {
    return unlocked_entry([&](Pkcs11Core& core) -> CK_RV {
        if (core.finalised) return CKR_CRYPTOKI_NOT_INITIALIZED;
        library_frame lock;
        return body(core);
    });
}

// A locked entry point on a session: the lookup's failure, or the body's result.
template <class Body>
CK_RV session_entry(CK_SESSION_HANDLE handle, Body&& body) {
    return locked_entry([&](Pkcs11Core& core) {
        pkcs11_session* session = nullptr;
        pkcs11_token* token = nullptr;
        CK_RV rv = core.find_session(handle, &session, &token);
        return rv != CKR_OK ? rv : body(core, *session, *token);
    });
}

// A locked entry point on a slot; unknown_slot is the result when no token has the slot ID.
template <class Body>
CK_RV slot_entry(CK_SLOT_ID slot_id, CK_RV unknown_slot, Body&& body) {
    return locked_entry([&](Pkcs11Core& core) {
        pkcs11_token* token = core.find_token(slot_id);
        return token == nullptr ? unknown_slot : body(core, *token);
    });
}

}  // namespace pkcs11
