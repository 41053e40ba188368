// C_Initialize, C_Finalize and C_GetInfo, and the work done when the library is loaded.
#include "pkcs11/exports/entry_frame.h"
#include "pkcs11/frame/library_settings.h"
#include "pkcs11/token/core_calls.h"

using namespace pkcs11;

namespace {

CK_INFO library_info() {
    CK_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.cryptokiVersion = {2, 20};
    pad_copy(info.manufacturerID, sizeof(info.manufacturerID), "Runmoor Technology", 0);
    info.flags = 0;
    pad_copy(info.libraryDescription, sizeof(info.libraryDescription), "Runmor PKCS11# Library", 0);
    info.libraryVersion = {2, 0};
    return info;
}

// The callbacks C_Initialize chooses: none given → the library's own; all four → the caller's;
// some → CKR_ARGUMENTS_BAD.
CK_RV choose_callbacks(const CK_C_INITIALIZE_ARGS* args, mutex_callbacks* chosen) {
    *chosen = own_mutex_callbacks();
    if (args == nullptr) return CKR_OK;
    if (args->pReserved != nullptr) return CKR_ARGUMENTS_BAD;
    const int given = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) +
                      (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
    if (given == 0) return CKR_OK;
    if (given != 4) return CKR_ARGUMENTS_BAD;
    *chosen = {args->CreateMutex, args->DestroyMutex, args->LockMutex, args->UnlockMutex};
    return CKR_OK;
}

__attribute__((constructor)) void library_attach() { load_application_name_from_registry(); }

}  // namespace

SUITE_EXPORT CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
    return unlocked_entry([&](Pkcs11Core& core) -> CK_RV {
        if (core.initialised) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
        mutex_callbacks callbacks;
        CK_RV rv = choose_callbacks(static_cast<const CK_C_INITIALIZE_ARGS*>(pInitArgs), &callbacks);
        if (rv != CKR_OK) return rv;
        // The name word names the library's own mutex, so it is set first.
        skf::set_enum_device_string(kDeviceFilter, kNameWord);
        rv = library_lock::instance().create(callbacks);
        if (rv != CKR_OK) return rv;
        core.worker.allow();
        core.finalised = false;
        core.initialised = true;
        // The slots are known from here: a slot ID the slot list would give is accepted at once.
        core.tokens.scan_after_initialize();
        return CKR_OK;
    });
}

SUITE_EXPORT CK_RV C_Finalize(CK_VOID_PTR pReserved) {
    return unlocked_entry([&](Pkcs11Core& core) -> CK_RV {
        if (pReserved != nullptr) return CKR_ARGUMENTS_BAD;
        if (!core.initialised) return CKR_CRYPTOKI_NOT_INITIALIZED;
        core.finalize_pending = true;
        // The worker uses the library mutex: it is stopped (its wait cancelled) before the mutex goes.
        core.worker.stop();
        {
            library_frame lock;
            core.tokens.drop_initial_scan();
            core.end_logins();
        }
        library_lock::instance().release();
        core.initialised = false;
        core.finalised = true;
        return CKR_OK;
    });
}

SUITE_EXPORT CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
    return locked_entry([&](Pkcs11Core& core) -> CK_RV {
        if (!core.initialised) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
        *pInfo = library_info();
        return CKR_OK;
    });
}
