/*
 * Loads a module, calls one of its registration exports and reports the outcome as an exit code.
 * The module stays loaded just for the call, as entry points into its code and is invalid after
 * FreeLibrary.
 */
#include "testing/scripthost/ServerModule.h"

#include <cstdio>

#include "platform/codepage.h"
#include "platform/module.h"

namespace scripthost {

ExitCode RunRegistration(const std::string& module, const std::string& exportName, bool install,
                         const std::string* commandLine) {
  std::u16string path = platform::MultiByteToWide(CP_UTF8, module);
  HMODULE handle = LoadLibraryW(path.c_str());
  if (!handle) {
    std::fprintf(stderr, "scripthost: cannot load %s: %s\n", module.c_str(), platform::LastModuleLoadError().c_str());
    return kFailed;
  }
  FARPROC entry = GetProcAddress(handle, exportName.c_str());
  HRESULT hr = S_OK;
  if (!entry) {
    std::fprintf(stderr, "scripthost: %s has no %s\n", module.c_str(), exportName.c_str());
    FreeLibrary(handle);
    return kFailed;
  }
  // DllInstall takes a flag and a wide command line, the other exports take nothing, so the name
  // selects the signature for the cast.
  if (exportName == "DllInstall") {
    std::u16string wide = commandLine ? platform::MultiByteToWide(CP_UTF8, *commandLine) : std::u16string();
    // A missing command line is passed as null, an empty one as an empty string; wide outlives the
    // call.
    hr = reinterpret_cast<HRESULT (*)(BOOL, LPCWSTR)>(entry)(install ? TRUE : FALSE,
                                                             commandLine ? wide.c_str() : nullptr);
  } else {
    hr = reinterpret_cast<HRESULT (*)()>(entry)();
  }
  FreeLibrary(handle);
  if (FAILED(hr)) {
    std::fprintf(stderr, "scripthost: %s: %s\n", exportName.c_str(), ResultText(hr).c_str());
    return kFailed;
  }
  std::printf("=== ok %s\n", exportName.c_str());
  std::fflush(stdout);
  return kOk;
}

}  // namespace scripthost
