/*
 * Loads the client module and fills a table of function pointers by export name. A missing export
 * leaves only its own pointer null, so callers must test Bound, RemoteBound or the pointer first.
 * The module is not freed, since the pointers are valid only while it stays loaded.
 */
#include "signcom/toolkit/ClientLibrary.h"

#include "platform/module.h"
#include "signcom/log/DailyLog.h"

namespace signcom {

namespace {

// The cast takes its type from the member passed in; nothing compares it with the export, so the
// declarations must match the library.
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
  Bind(library, "SetConfigConnectServer", calls.SetConfigConnectServer);
  Bind(library, "SetConfigFilePath", calls.SetConfigFilePath);
  Bind(library, "SetServerInfoEx", calls.SetServerInfoEx);
  Bind(library, "ApplyTimeStampGEx", calls.ApplyTimeStampGEx);
  Bind(library, "VerifyAttachSignGEx", calls.VerifyAttachSignGEx);
  Bind(library, "VerifyTimeStampGEx", calls.VerifyTimeStampGEx);
  Bind(library, "GetCertInfoEx", calls.GetCertInfoEx);
  Bind(library, "SymmDecryptOutKeyFileGEx", calls.SymmDecryptOutKeyFileGEx);
  return calls;
}

}  // namespace signcom
