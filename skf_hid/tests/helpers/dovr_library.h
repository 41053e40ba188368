// libDovr_brio loaded as a host loads it, with the exports the tests call.
#pragma once

#include <dlfcn.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "skf/include/tokensuite/skf.h"
#include "skf_hid/exports/customer_exports.h"

namespace hid_test {

// Loads libDovr_brio once per process and gives the tests typed pointers to its exports, plus
// helpers that turn its name lists into sets. This one list generates both the pointer fields and
// their binding, so an export added here gets both.
#define HID_EXPORTS(X)                                                                                            \
    X(SKF_EnumDev) X(SKF_ConnectDev) X(SKF_DisConnectDev) X(SKF_GetDevInfo) X(SKF_OpenApplication)                 \
    X(SKF_CloseApplication) X(SKF_VerifyPIN) X(SKF_EnumContainer) X(SKF_OpenContainer) X(SKF_CloseContainer)       \
    X(SKF_ExportPublicKey) X(SKF_ECCSignData) X(SKF_SetSessionKey) X(SKF_EncryptInit) X(SKF_Encrypt)              \
    X(SKF_CloseHandle) X(SKF_GenRandom) X(SKF_DevAuth) X(SKF_EnumApplication) X(SKF_CreateApplication)      \
    X(SKF_DeleteApplication) X(SKF_UpdateApplication) X(SKF_GetPINInfo) X(SKF_ImportCertificate)                \
    X(SKF_CreateContainer) X(SKF_GenRSAKeyPair) X(SKF_WaitForDevEvent) X(SKF_CancelWaitForDevEvent)

struct Library {
// The leading :: reaches the declaration in the header, because inside the struct the field of the
// same name hides it.
#define HID_FIELD(name) decltype(&::name) name = nullptr;
    HID_EXPORTS(HID_FIELD)
#undef HID_FIELD
    void* handle = nullptr;

    Library() {
        handle = dlopen(DOVR_BRIO_PATH, RTLD_NOW | RTLD_LOCAL);
        // On a failed load every pointer stays null, so a test must check handle before it calls
        // an export.
        if (handle == nullptr) return;
// An export that the library lacks leaves its pointer null while handle is still set.
#define HID_BIND(name) name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));
        HID_EXPORTS(HID_BIND)
#undef HID_BIND
    }
};

inline Library& library() {
    static Library* lib = new Library;  // stays loaded for the whole process
    return *lib;
}

// Names lie end to end, each with its own terminator, and an empty name ends the list: "A\0B\0\0"
// gives A and B. The list must hold that final zero, or the walk runs past the buffer.
inline std::set<std::string> names_of(const std::vector<char>& list) {
    std::set<std::string> names;
    for (const char* p = list.data(); *p; p += std::strlen(p) + 1) names.insert(p);
    return names;
}

// The first call asks for the size only. The two spare zero bytes keep the list terminated even
// when the size is 0. A failed call gives an empty set, just as no device does.
inline std::set<std::string> enum_dev() {
    ULONG size = 0;
    if (library().SKF_EnumDev(TRUE, nullptr, &size) != SAR_OK) return {};
    std::vector<char> list(size + 2, '\0');
    size = static_cast<ULONG>(list.size());
    if (library().SKF_EnumDev(TRUE, list.data(), &size) != SAR_OK) return {};
    return names_of(list);
}

}  // namespace hid_test
