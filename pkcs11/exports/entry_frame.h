// The frame every entry point runs in: the library lock (unless the entry point takes none), no C++
// exception leaving the library, and the answer in the entry point's values.
#pragma once

#include <new>

#include "pkcs11/frame/ck.h"
#include "pkcs11/frame/cryptoki_result.h"
#include "pkcs11/frame/library_lock.h"
#include "pkcs11/frame/pkcs11_core.h"
#include "platform/export.h"

namespace pkcs11 {

// Whose values an entry point answers: the standard's (a token core result is translated), or the
// vendor functions' own, which pass the core's codes on.
enum class answers { cryptoki, vendor };

template <answers Codes = answers::cryptoki, class Body>
CK_RV unlocked_entry(Body&& body) {
    CK_RV rv = CKR_OK;
    try {
        Pkcs11Core& core = Pkcs11Core::instance();
        core.adopt_if_child();
        rv = body(core);
    } catch (const std::bad_alloc&) {
        rv = CKR_HOST_MEMORY;
    } catch (...) {
        rv = CKR_GENERAL_ERROR;
    }
    return Codes == answers::cryptoki ? cryptoki_result(rv) : rv;
}

// Holds the library lock around the body, in any state of the library.
template <answers Codes = answers::cryptoki, class Body>
CK_RV settings_entry(Body&& body) {
    return unlocked_entry<Codes>([&](Pkcs11Core& core) -> CK_RV {
        library_frame lock;
        return body(core);
    });
}

// A locked entry point; after C_Finalize, until the next C_Initialize, it answers
// CKR_CRYPTOKI_NOT_INITIALIZED without running.
template <answers Codes = answers::cryptoki, class Body>
CK_RV locked_entry(Body&& body) {
    return unlocked_entry<Codes>([&](Pkcs11Core& core) -> CK_RV {
        if (core.finalised) return CKR_CRYPTOKI_NOT_INITIALIZED;
        library_frame lock;
        return body(core);
    });
}

// A locked entry point on a session: the lookup's failure, or the body's result.
template <answers Codes = answers::cryptoki, class Body>
CK_RV session_entry(CK_SESSION_HANDLE handle, Body&& body) {
    return locked_entry<Codes>([&](Pkcs11Core& core) {
        pkcs11_session* session = nullptr;
        pkcs11_token* token = nullptr;
        CK_RV rv = core.find_session(handle, &session, &token);
        return rv != CKR_OK ? rv : body(core, *session, *token);
    });
}

// A locked entry point on a slot; unknown_slot is the result when no token has the slot ID.
template <answers Codes = answers::cryptoki, class Body>
CK_RV slot_entry(CK_SLOT_ID slot_id, CK_RV unknown_slot, Body&& body) {
    return locked_entry<Codes>([&](Pkcs11Core& core) {
        pkcs11_token* token = core.find_token(slot_id);
        return token == nullptr ? unknown_slot : body(core, *token);
    });
}

}  // namespace pkcs11
