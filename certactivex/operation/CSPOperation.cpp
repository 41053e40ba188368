#include "certactivex/operation/CSPOperation.h"

#include "certactivex/operation/ControlError.h"
#include "deridodazuv/debuglog/DebugLog.h"

namespace certactivex {

CSPOperation::~CSPOperation() { Release(); }

int CSPOperation::Initilize(const std::string&, const std::string&, const std::string&) { return kOk; }

// The logger's line of the release is left out: the control never switches the logger on.
int CSPOperation::Release() {
  deridodazuv::WriteDebugLog("CSPOperation::Release--------------- Resources is released KeyTypeName=%s, dllname=%s",
                             keyTypeName_.c_str(), dllName_.c_str());
  return kOk;
}

int CSPOperation::StartListenKey() { return kOk; }
int CSPOperation::StopListenKey() { return kOk; }
int CSPOperation::GetAllCert(KeyCertList*) { return 0; }
int CSPOperation::DelNullContainers() { return kContainerNotNull; }

}  // namespace certactivex
