// The process-end mark. This library is never unloaded (-z nodelete), so what it registers runs at
// exit only, never at a dlclose. exit() runs the exiting thread's thread-local destructors first,
// then the exit handlers in reverse order of registration, the loader's destructor pass among them:
// that pass is registered when main starts, so a handler registered by a library loaded before main
// runs after it. The mark is therefore set by both: the main thread's thread-local destructor (for
// a load before main, made on the main thread) and an exit handler (for a load by dlopen, after main
// started). A library's destructor function then runs after the mark is set.
#include "platform/process_end.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<bool> g_ending{false};

void MarkEnding() { g_ending.store(true, std::memory_order_release); }

struct MainThreadEnd {
  ~MainThreadEnd() { MarkEnding(); }
};

__attribute__((constructor)) void RegisterEndMark() {
  std::atexit(MarkEnding);
  if (syscall(SYS_gettid) == getpid()) {
    static thread_local MainThreadEnd mainThreadEnd;
    (void)&mainThreadEnd;
  }
}

}  // namespace

namespace platform {

__attribute__((visibility("default"))) bool ProcessIsEnding() {
  return g_ending.load(std::memory_order_acquire);
}

__attribute__((visibility("default"))) void KeepModuleLoaded(const void* address) {
  Dl_info info = {};
  if (dladdr(address, &info) && info.dli_fname)
    (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace platform
