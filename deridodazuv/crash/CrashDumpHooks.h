// Crash dumps of the host process: automatic dumps once enabled (every unusual exception, invalid
// parameters, terminate, abort, and hang requests) and the export guard's one dump.
#pragma once

#include <string>

#include "platform/dbghelp.h"

namespace deridodazuv {

class CrashDumpHooks {
 public:
  // Installs the hooks once per process; they stay until it ends (the library is resident).
  static void EnableAutoDump();
  // Raises the dump request for one full dump into HangDumps.
  static void RequestHangDump();

  static LONG WINAPI VectoredHandler(PEXCEPTION_POINTERS pointers);
  static void InvalidParameterHook(const WCHAR* expression, const WCHAR* function, const WCHAR* file,
                                   unsigned int line, uintptr_t reserved);
  static void TerminateHook();
  static void AbortSignalHook(int signal);

  static void WriteAutoDumps(ULONG_PTR dumpTypes, ULONG_PTR hangFlag, PEXCEPTION_POINTERS pointers);
  static std::string DumpFileName(const char* folder, const struct tm& local, const char* kind);
  static void WriteMiniDump(const std::string& name, PEXCEPTION_POINTERS pointers, MINIDUMP_TYPE type);
  // The guard dump: once; a second one ends the process.
  static void GuardDump(PEXCEPTION_POINTERS pointers);
};

// The filter of the exports' guards: the guard dump, then the search goes on.
LONG WINAPI OnHandleCrash(PEXCEPTION_POINTERS pointers);

}  // namespace deridodazuv
