// The exit host of the token libraries: threads loop on a cheap export of one token library while the
// main thread exits. The SKF libraries find no smart-card service; the PKCS#11 module is initialised.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "pkcs11/frame/ck.h"
#include "skf/include/tokensuite/skf.h"
#include "testing/exithost/ExitHost.h"

namespace {

void* Load(const char* path) {
    // The smart-card service's socket is one that never exists: no service for this process.
    setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/tokensuite-exit-host/pcscd.comm", 1);
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        std::_Exit(70);
    }
    return library;
}

template <class F>
F Bind(void* library, const char* name) {
    auto f = reinterpret_cast<F>(dlsym(library, name));
    if (f == nullptr) {
        std::fprintf(stderr, "no %s\n", name);
        std::_Exit(71);
    }
    return f;
}

decltype(&SKF_EnumDev) g_enum_dev = nullptr;
CK_FUNCTION_LIST* g_p11 = nullptr;

void EnumDev() {
    char names[1024];
    ULONG size = sizeof(names);
    g_enum_dev(TRUE, names, &size);
}

testexit::Scenario SkfScenario(const char* name, const char* path) {
    return {name, [path] { g_enum_dev = Bind<decltype(&SKF_EnumDev)>(Load(path), "SKF_EnumDev"); }, EnumDev};
}

void Pkcs11Setup() {
    auto get_list = Bind<CK_C_GetFunctionList>(Load(BRIO_PCSC_PKCS11_PATH), "C_GetFunctionList");
    if (get_list(&g_p11) != CKR_OK || g_p11->C_Initialize(nullptr) != CKR_OK) std::_Exit(72);
}

void Pkcs11Calls() {
    CK_INFO info;
    g_p11->C_GetInfo(&info);
    CK_SLOT_ID slots[8];
    CK_ULONG count = 8;
    g_p11->C_GetSlotList(CK_FALSE, slots, &count);
}

}  // namespace

int main(int argc, char** argv) {
    return testexit::HostMain(argc, argv,
                              {SkfScenario("SkfOverPcsc", VELKA_BRIO_PCSC_PATH), SkfScenario("SkfOverHid", DOVR_BRIO_PATH),
                               {"Pkcs11", Pkcs11Setup, Pkcs11Calls}});
}
