// DllMain for shared libraries: the library names its entry point once with PLATFORM_DLL_ENTRY, and
// the platform calls it with DLL_PROCESS_ATTACH from the library's constructor and with
// DLL_PROCESS_DETACH from its destructor. A load cannot be refused here: the attach result is ignored.
// As on Windows, the detach's reserved argument is non-null when the process is ending rather than
// the library being unloaded: the host's other threads may still be in the exports, so the entry
// point then cleans up nothing, and the library stays mapped (keep_loaded_at_exit.h).
#pragma once

#include "platform/keep_loaded_at_exit.h"
#include "platform/module.h"
#include "platform/process_end.h"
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
    (void)entry(platform::CurrentModule(), DLL_PROCESS_DETACH,                                  \
                platform::ProcessIsEnding() ? reinterpret_cast<LPVOID>(1) : nullptr);           \
  }
