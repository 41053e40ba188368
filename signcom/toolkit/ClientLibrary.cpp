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

ClientLibrary LoadClientLibrary() {
  ClientLibrary calls;
  HMODULE module = LoadLibraryA("QivoClientAPI.dll");
  if (!module) {
    WriteToLog("LoadLibrary QivoClientAPI.dll failed");
    return calls;
  }
  Bind(module, "InitServerConnectEx", calls.InitServerConnectEx);
  Bind(module, "FinalizeServerConnectEx", calls.FinalizeServerConnectEx);
  Bind(module, "GetErrorMessageEx", calls.GetErrorMessageEx);
  return calls;
}

}  // namespace signcom
