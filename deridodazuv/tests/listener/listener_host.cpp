// A host that unloads the library while its SKF listener waits in a back-end that ignores the cancel:
// `listener_host DATABASE release|unload|stopped` loads the library by path, initialises it over the
// fake SKF library (which the host links, so the back-end is the same object), waits until the
// listener waits, calls Cert_Release (release) or not (unload), unloads the library and then lets the
// wait return with an event. Exits 0 once the listener has waited again or ended; 70 and up on a
// failed step. With "stopped" the cancel works, and after Cert_Release and the unload a load finds the
// same instance: its database is still open, so Cert_Init answers 2000.
#include <dirent.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "testing/skf_fake/SkfFake.h"

namespace {

[[noreturn]] void Fail(int code, const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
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

int ThreadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[2] : "";
  if (mode != "release" && mode != "unload" && mode != "stopped")
    Fail(64, "usage: listener_host DATABASE release|unload|stopped");
  skffake::Reset();
  void* library = dlopen(DERIDODAZUV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!library) Fail(72, dlerror());
  auto init = reinterpret_cast<bool (*)(const char16_t*)>(Bound(library, "Cert_Init"));
  auto release = reinterpret_cast<bool (*)()>(Bound(library, "Cert_Release"));
  std::string database = argv[1];
  if (!init(std::u16string(database.begin(), database.end()).c_str())) Fail(73, "Cert_Init failed");
  if (!WaitFor([] { return skffake::WaitCount() >= 1; })) Fail(74, "the listener never waited");
  skffake::IgnoreCancel(mode != "stopped");
  if (mode != "unload") release();
  if (dlclose(library) != 0) Fail(75, dlerror());
  if (mode == "stopped") {
    void* again = dlopen(DERIDODAZUV_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (again != library) Fail(77, "not the same instance after the unload");
    auto lastError = reinterpret_cast<int (*)()>(Bound(again, "GetErrorCode"));
    if (init(std::u16string(database.begin(), database.end()).c_str()) || lastError() != 2000)
      Fail(78, "a second Cert_Init did not answer 2000");
    return 0;
  }
  std::fprintf(stderr, "unloaded; the listener's wait returns now\n");
  const int threads = ThreadCount();
  const int waits = skffake::WaitCount();
  skffake::PushEvent("Dev1", 1);
  // The listener either waits again (still listening) or ends (stopped).
  if (!WaitFor([&] { return skffake::WaitCount() > waits || ThreadCount() < threads; }))
    Fail(76, "the listener neither waited again nor ended");
  std::fprintf(stderr, "the listener came back\n");
  return 0;
}
