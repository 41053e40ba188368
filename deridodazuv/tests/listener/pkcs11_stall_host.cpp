// A host whose PKCS#11 back-end hangs in C_WaitForSlotEvent (the fake module ignores CKF_DONT_BLOCK):
// `pkcs11_stall_host DATABASE release|unload|exit|fork` loads the library by path, initialises it over the
// fake module and waits until the listener is held inside the module. Then one thread calls
// Cert_Release (release) or not (unload) and unloads the library while another loads an unrelated
// library: both must return. With release the module stays initialised under the held thread until
// its wait returns; with unload the listener goes on polling. With exit the host exits at once, and an
// exit handler it registered before the load logs a record and unloads the library. With fork it logs a
// record, and a child it forks then exits before the host does. Exits 0, or 70 and up on a failed step.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "FakePkcs11Control.h"

namespace {

[[noreturn]] void Fail(int code, const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(code);
}

void* Bound(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (!symbol) Fail(71, std::string("no ") + name);
  return symbol;
}

// Waits up to 60 s for done.
bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void* g_library = nullptr;

// Late use of the library: a record, then the unload.
void LogAndUnloadAtExit() {
  auto info = reinterpret_cast<int (*)(const char16_t*, const char16_t*, ...)>(Bound(g_library, "outInfo"));
  info(u"Host", u"record from the exit handler");
  dlclose(g_library);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[2] : "";
  if (mode != "release" && mode != "unload" && mode != "exit" && mode != "fork")
    Fail(64, "usage: pkcs11_stall_host DATABASE release|unload|exit|fork");
  if (mode == "exit") std::atexit(LogAndUnloadAtExit);
  void* fake = dlopen(FAKE_PKCS11_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!fake) Fail(72, dlerror());
  reinterpret_cast<FakeP11_ResetFn>(Bound(fake, "FakeP11_Reset"))();
  auto stall = reinterpret_cast<FakeP11_StallSlotWaitFn>(Bound(fake, "FakeP11_StallSlotWait"));
  auto calls = reinterpret_cast<FakeP11_CallsFn>(Bound(fake, "FakeP11_Calls"));
  stall(1);

  void* library = g_library = dlopen(DERIDODAZUV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!library) Fail(73, dlerror());
  auto init = reinterpret_cast<bool (*)(const char16_t*)>(Bound(library, "Cert_Init"));
  auto release = reinterpret_cast<bool (*)()>(Bound(library, "Cert_Release"));
  const std::string database = argv[1];
  if (!init(std::u16string(database.begin(), database.end()).c_str())) Fail(74, "Cert_Init failed");
  if (!WaitFor([&] { return calls("stalled") >= 1; })) Fail(75, "the listener never entered the module");
  if (mode == "exit") return 0;
  if (mode == "fork") {
    auto info = reinterpret_cast<int (*)(const char16_t*, const char16_t*, ...)>(Bound(library, "outInfo"));
    info(u"Host", u"record before the fork");
    const pid_t child = fork();
    if (child == 0) std::exit(0);
    int status = -1;
    if (!WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; })) Fail(85, "the child has not exited");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(86, "the child ended with " + std::to_string(status));
    return 0;
  }

  // Detached, so that a step that never returns still lets the host report it.
  std::atomic<bool> released{false}, unloaded{false}, loaded{false};
  std::thread([&] {
    if (mode == "release" && !release()) Fail(76, "Cert_Release answered false");
    released = true;
    if (dlclose(library) != 0) Fail(77, dlerror());
    unloaded = true;
  }).detach();
  std::thread([&] {
    if (!dlopen(UNRELATED_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) Fail(78, dlerror());
    loaded = true;
  }).detach();
  if (!WaitFor([&] { return loaded.load(); })) Fail(79, "the unrelated load has not returned");
  if (!WaitFor([&] { return released.load(); })) Fail(80, "Cert_Release has not returned");
  if (!WaitFor([&] { return unloaded.load(); })) Fail(81, "the unload has not returned");
  std::fprintf(stderr, "returned; the module's wait returns now\n");

  if (mode == "release") {
    if (calls("C_Finalize") != 0) Fail(82, "the module was finalised under the listener");
    stall(0);
    if (!WaitFor([&] { return calls("C_Finalize") == 1; })) Fail(83, "the listener never gave the module back");
  } else {
    const int polls = calls("C_WaitForSlotEvent");
    stall(0);
    if (!WaitFor([&] { return calls("C_WaitForSlotEvent") > polls; })) Fail(84, "the listener did not go on");
  }
  std::fprintf(stderr, "done\n");
  return 0;
}
