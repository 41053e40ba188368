#include "signcom/toolkit/ClientLibrary.h"

#include "platform/module.h"
#include "signcom/log/DailyLog.h"

namespace signcom {

namespace {

template <typename Function>
void Bind(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

ClientLibrary LoadClientLibrary(const char* module) {
  ClientLibrary calls;
  HMODULE library = LoadLibraryA(module);
  if (!library) {
    WriteToLog("LoadLibrary %s failed", module);
    return calls;
  }
  Bind(library, "InitServerConnectEx", calls.InitServerConnectEx);
  Bind(library, "FinalizeServerConnectEx", calls.FinalizeServerConnectEx);
  Bind(library, "GetErrorMessageEx", calls.GetErrorMessageEx);
  return calls;
}

}  // namespace signcom
