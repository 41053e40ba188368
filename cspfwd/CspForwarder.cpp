// The CSP forwarder: loads the token maker's provider beside itself (its own file name without "_s")
// and passes each of the 25 provider calls to it unchanged.
#include <string>

#include "cspfwd/CspFunctions.h"
#include "platform/dll_entry.h"
#include "platform/export.h"
#include "platform/lasterror.h"

namespace {

#define CSP_INDEX(name, params, args) k##name,
enum FunctionIndex { CSP_FUNCTIONS(CSP_INDEX) kFunctionCount };
#undef CSP_INDEX

#define CSP_NAME(name, params, args) #name,
const char* const kFunctionNames[kFunctionCount] = {CSP_FUNCTIONS(CSP_NAME)};
#undef CSP_NAME

HMODULE g_provider = nullptr;
FARPROC g_entries[kFunctionCount] = {};

// 0 when the own path cannot be read; otherwise nonzero, with the provider's path or "" when the
// file name has no "_s.".
int ResolveProviderPath(HMODULE self, std::string* path) {
  char own[MAX_PATH] = {};
  DWORD length = GetModuleFileNameA(self, own, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 0;
  std::string full(own, length);
  size_t slash = full.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : full.substr(0, slash);
  std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
  size_t suffix = name.find("_s.");
  path->clear();
  if (suffix != std::string::npos) *path = folder + "/" + name.substr(0, suffix) + ".dll";
  return 1;
}

// The provider stays loaded for the process: the forwarder is resident, so its detach comes only at
// process exit, when other threads may still be in the provider's functions.
BOOL WINAPI ProviderDllMain(HMODULE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    std::string path;
    if (!ResolveProviderPath(module, &path)) return FALSE;
    if (!g_provider && !path.empty()) g_provider = LoadLibraryA(path.c_str());
    if (g_provider)
      for (int i = 0; i < kFunctionCount; ++i) g_entries[i] = GetProcAddress(g_provider, kFunctionNames[i]);
  }
  return TRUE;
}

BOOL NoProvider() {
  SetLastError(NTE_PROVIDER_DLL_FAIL);
  return FALSE;
}

}  // namespace

PLATFORM_DLL_ENTRY(ProviderDllMain)

// Each export calls the provider's function of the same name (a tail call), or fails without one.
#define CSP_FORWARD(name, params, args)                                   \
  SUITE_EXPORT BOOL WINAPI name params {                                  \
    typedef BOOL(WINAPI * Entry) params;                                  \
    Entry entry = reinterpret_cast<Entry>(g_entries[k##name]);            \
    if (!entry) return NoProvider();                                      \
    return entry args;                                                    \
  }
CSP_FUNCTIONS(CSP_FORWARD)
#undef CSP_FORWARD
