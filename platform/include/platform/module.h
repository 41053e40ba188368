// Module loading. LoadLibrary("X.dll") tries the file name as given, then "X.so", then "libX.so"; a bare
// name is looked for among the loaded modules, in the calling module's folder, in the executable's
// folder, then on the system's library search path; a name with a folder is used as given, with
// backslashes read as slashes. An HMODULE stays valid while the module is loaded. System modules that a
// platform library provides ("OLEAUT32.DLL", "OLE32.DLL") load that library. GetProcAddress does not
// find the names listed in TOKENSUITE_HIDDEN_EXPORTS (comma-separated), as on a system without them.
#pragma once

#include <string>

#include "platform/lasterror.h"
#include "platform/types.h"
#include "platform/winerror.h"

#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif

#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

// void (*)(void): converts to any function pointer type without a cast warning.
typedef void(WINAPI* FARPROC)(void);

namespace platform {
// Loads a module; a bare name is looked for in the folder of the module that holds `caller`.
HMODULE LoadLibraryFromA(LPCSTR lpLibFileName, const void* caller);
HMODULE LoadLibraryFromW(LPCWSTR lpLibFileName, const void* caller);
// An address inside the module that includes this header (each module has its own copy).
static inline const void* ModuleAnchor() { return reinterpret_cast<const void*>(&ModuleAnchor); }
}  // namespace platform

// Inline, so that the calling module is the one that names the library.
static inline HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  return platform::LoadLibraryFromA(lpLibFileName, platform::ModuleAnchor());
}
static inline HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  return platform::LoadLibraryFromW(lpLibFileName, platform::ModuleAnchor());
}
// The flags are accepted; a library's own dependencies are found through its run path.
static inline HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE, DWORD) {
  return platform::LoadLibraryFromA(lpLibFileName, platform::ModuleAnchor());
}
static inline HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE, DWORD) {
  return platform::LoadLibraryFromW(lpLibFileName, platform::ModuleAnchor());
}
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);

// nullptr: the executable. A name finds a loaded module under the naming rule above.
HMODULE GetModuleHandleA(LPCSTR lpModuleName);
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, lpModuleName is an address inside the module.
BOOL GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule);
BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);

// Full path of the module (nullptr: the executable). Returns the characters copied without the
// terminator; a short buffer gets the truncated, terminated path, nSize is returned and the last error
// is ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

namespace platform {

// The module that contains the calling code (each module has its own copy of this function).
static inline HMODULE CurrentModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&CurrentModule), &module);
  return module;
}

// The loader's message for the last failed load on this thread.
std::string LastModuleLoadError();

}  // namespace platform
