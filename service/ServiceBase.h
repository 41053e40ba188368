// The service frame: status reports, control handling and event-log entries.
#pragma once

#include <string>

#include "platform/types.h"
#include "platform/winsvc.h"

// A hook's failure with a Win32 error code.
struct ServiceError {
  DWORD code;
};

class CServiceBase {
 public:
  explicit CServiceBase(const std::u16string& serviceName);
  virtual ~CServiceBase();

  // The service main given to the dispatcher, and the control handler.
  static void WINAPI ServiceEntryPoint(DWORD argc, LPWSTR* argv);
  static void WINAPI HandleControlCode(DWORD control);
  // The process-wide instance that both reach.
  static CServiceBase* Instance();
  static void SetInstance(CServiceBase* service);

  void DoStop();
  void DoPause();
  void DoResume();
  void DoShutdown();
  void ReportStatus(DWORD state, DWORD exitCode = NO_ERROR);
  void WriteEventLog(const std::u16string& text, WORD type);
  void WriteErrorEventLog(const std::u16string& function, DWORD code);

  const std::u16string& ServiceName() const { return serviceName_; }
  SERVICE_STATUS Status() const { return status_; }

 protected:
  virtual void OnStart(DWORD argc, LPWSTR* argv);
  virtual void OnStop();
  virtual void OnPause();
  virtual void OnContinue();
  virtual void OnShutdown();

 private:
  void Start(DWORD argc, LPWSTR* argv);
  // Runs a control hook between its status reports.
  void RunControl(void (CServiceBase::*hook)(), const char16_t* function, const char16_t* failure,
                  DWORD pending, DWORD done, DWORD onError);

  std::u16string serviceName_;
  SERVICE_STATUS status_;
  SERVICE_STATUS_HANDLE statusHandle_ = nullptr;
};
