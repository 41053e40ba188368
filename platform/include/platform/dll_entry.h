// DllMain for shared libraries: the library names its entry point once with PLATFORM_DLL_ENTRY, and
// the platform calls it with DLL_PROCESS_ATTACH from the library's constructor and with
// DLL_PROCESS_DETACH from its destructor. A load cannot be refused here: the attach result is ignored.
// The suite's libraries are resident (a dlclose leaves them mapped and runs no destructor), so the
// detach comes only at process exit: its reserved argument is non-null, as on Windows for a process
// that is terminating, and the host's other threads may still be in the exports.
#pragma once

#include "platform/module.h"
#include "platform/types.h"

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define PLATFORM_DLL_ENTRY(entry)                                                               \
  __attribute__((constructor)) static void PlatformDllAttach() {                                \
    (void)entry(platform::CurrentModule(), DLL_PROCESS_ATTACH, nullptr);                        \
  }                                                                                             \
  __attribute__((destructor)) static void PlatformDllDetach() {                                 \
    (void)entry(platform::CurrentModule(), DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1));    \
  }
