/*
 * Answers the back-end calls for a provider-based key type with fixed values: Release only logs
 * the key type and library name, to both logs, and the rest return 0.
 */
#include "deridodazuv/backend/CSPOperation.h"

#include "deridodazuv/debuglog/DebugLog.h"
#include "deridodazuv/logger/Log.h"

namespace deridodazuv {

// Release runs again here after an explicit call, so its log entries then appear twice.
CSPOperation::~CSPOperation() { CSPOperation::Release(); }

int CSPOperation::Release() {
  Log::Instance().OutInfo("CSPOperation::Release", "Resources is released KeyTypeName=%s, dllname=%s",
                          keyTypeName_.c_str(), libraryName_.c_str());
  WriteDebugLog("CSPOperation::Release--------------- Resources is released KeyTypeName=%s, dllname=%s",
                keyTypeName_.c_str(), libraryName_.c_str());
  return 0;
}

// Overrides the base's ERR_UNKNOWN, so starting to listen succeeds here although nothing is
// started.
int CSPOperation::StartListenKey() { return 0; }
int CSPOperation::StopListenKey() { return 0; }
int CSPOperation::ListenKeyDevEventChange() { return 0; }
int CSPOperation::GetDevCount() { return 0; }
int CSPOperation::GetAllCertCount() { return 0; }

}  // namespace deridodazuv
