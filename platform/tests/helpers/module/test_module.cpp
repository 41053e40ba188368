// A small library that the module tests copy under Windows and Linux file names.
#include <stdio.h>
#include <stdlib.h>

#include "platform/dll_entry.h"
#include "platform/export.h"
#include "platform/module.h"

SUITE_EXPORT int suite_module_answer() { return 42; }

// Loads a library by name from inside this module (its folder comes first for bare names).
SUITE_EXPORT HMODULE suite_load_from_module(const char* name) { return LoadLibraryA(name); }

// The file name of this module, as the module itself reads it.
SUITE_EXPORT DWORD suite_own_module_path(char* buffer, DWORD size) {
  return GetModuleFileNameA(platform::CurrentModule(), buffer, size);
}

SUITE_EXPORT DWORD suite_last_error() { return GetLastError(); }

// Appends "detach unload" or "detach ending" to the file that SUITE_MODULE_DETACH_LOG names.
namespace {

BOOL WINAPI TestModuleEntry(HMODULE, DWORD reason, LPVOID reserved) {
  const char* log = getenv("SUITE_MODULE_DETACH_LOG");
  if (reason != DLL_PROCESS_DETACH || !log) return TRUE;
  if (FILE* out = fopen(log, "a")) {
    fputs(reserved ? "detach ending\n" : "detach unload\n", out);
    fclose(out);
  }
  return TRUE;
}

}  // namespace

PLATFORM_DLL_ENTRY(TestModuleEntry)
