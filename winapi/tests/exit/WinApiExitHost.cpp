// An exit host for the helper library: threads loop GetMac while the process exits.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/exithost/ExitHost.h"

namespace {

using GetMacFunction = bool (*)(char16_t*, char*, unsigned);

GetMacFunction g_getMac = nullptr;

void Load() {
  void* library = dlopen(TARN_WINAPI_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library) g_getMac = reinterpret_cast<GetMacFunction>(dlsym(library, "GetMac"));
  if (!g_getMac) {
    std::fprintf(stderr, "no GetMac in %s: %s\n", TARN_WINAPI_PATH, dlerror());
    std::_Exit(66);
  }
}

void CallGetMac() {
  char16_t mac[16];
  char ipv4[16];
  g_getMac(mac, ipv4, sizeof ipv4);
}

}  // namespace

// "GetMac" runs six threads; "GetMacAlone" runs one, whose own calls drop the last copies of what the
// exit destroys, so that its next call meets it freed.
int main(int argc, char** argv) {
  bool alone = argc == 2 && std::string(argv[1]) == "GetMacAlone";
  return testexit::HostMain(argc, argv, {{"GetMac", Load, CallGetMac}, {"GetMacAlone", Load, CallGetMac}}, alone ? 1 : 6);
}
