// An exit host of the library: it loads the library by path, initialises it over one SKF back-end and
// exits while its threads ask for the keys in use and the empty containers. Scenarios: "fake" (the fake
// SKF library with one device and an empty container) and "pcsc" (the suite's PC/SC SKF library, no
// PC/SC service). The databases are "<scenario>.db" in the folder named by DERIDODAZUV_EXIT_FOLDER.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/exithost/ExitHost.h"
#include "testing/skf_fake/SkfFake.h"

namespace {

using InitFunction = bool (*)(const char16_t*);
using KeyUsingFunction = int (*)(char16_t*, unsigned int);
using EmptyFunction = int (*)();

KeyUsingFunction g_keyUsing = nullptr;
EmptyFunction g_checkEmpty = nullptr;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::_Exit(70);
}

void* Bound(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (!symbol) Fail(std::string("no ") + name);
  return symbol;
}

void InitFrom(const std::string& scenario) {
  const char* folder = std::getenv("DERIDODAZUV_EXIT_FOLDER");
  if (!folder) Fail("DERIDODAZUV_EXIT_FOLDER is not set");
  void* library = dlopen(DERIDODAZUV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!library) Fail(dlerror());
  auto init = reinterpret_cast<InitFunction>(Bound(library, "Cert_Init"));
  g_keyUsing = reinterpret_cast<KeyUsingFunction>(Bound(library, "Cert_GetKeyUsing"));
  g_checkEmpty = reinterpret_cast<EmptyFunction>(Bound(library, "Cert_CheckEmptyContainer"));
  std::string path = std::string(folder) + "/" + scenario + ".db";
  if (!init(std::u16string(path.begin(), path.end()).c_str())) Fail("Cert_Init failed for " + path);
}

void FakeToken() {
  skffake::Reset();
  skffake::Device device;
  device.name = "Dev1";
  device.serial = "SN-0001";
  device.applications.push_back(skffake::Application{"APP1"});
  device.applications.back().containers.emplace_back("C-empty");
  skffake::Devices().push_back(device);
}

void Call() {
  char16_t out[256];
  g_keyUsing(out, sizeof out);
  g_checkEmpty();
}

}  // namespace

int main(int argc, char** argv) {
  return testexit::HostMain(argc, argv,
                            {
                                {"fake", [] { FakeToken(), InitFrom("fake"); }, Call},
                                {"pcsc", [] { InitFrom("pcsc"); }, Call},
                            });
}
