/*
 * Carries a service through its life under the service control manager. The manager's callbacks
 * are static and reach the object through the process-wide instance, so that has to be set before
 * the dispatcher starts. Start registers the control handler, then runs OnStart between
 * START_PENDING and RUNNING reports. Later controls arrive at HandleControlCode and run a hook in
 * the same way through RunControl. A hook signals failure by throwing, which is logged and turned
 * into a fallback state.
 */
#include "service/ServiceBase.h"

#include <atomic>
#include <cstdio>

#include "platform/codepage.h"
#include "platform/debug.h"

namespace {

std::atomic<CServiceBase*> g_instance{nullptr};
// Check points of pending states; the counter only grows.
std::atomic<DWORD> g_checkPoint{1};

}  // namespace

CServiceBase::CServiceBase(const std::u16string& serviceName) : serviceName_(serviceName), status_{} {
  status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status_.dwCurrentState = SERVICE_START_PENDING;
  // The manager delivers pause and continue only to a service that also sets
  // SERVICE_ACCEPT_PAUSE_CONTINUE.
  status_.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
}

CServiceBase::~CServiceBase() = default;

CServiceBase* CServiceBase::Instance() { return g_instance.load(); }
void CServiceBase::SetInstance(CServiceBase* service) { g_instance.store(service); }

void WINAPI CServiceBase::ServiceEntryPoint(DWORD argc, LPWSTR* argv) {
  CServiceBase* service = Instance();
  if (service) service->Start(argc, argv);
}

void CServiceBase::Start(DWORD argc, LPWSTR* argv) {
  statusHandle_ = RegisterServiceCtrlHandlerW(serviceName_.c_str(), &CServiceBase::HandleControlCode);
  // Without a status handle nothing could be reported to the manager, so OnStart is not run.
  if (!statusHandle_) return;
  try {
    ReportStatus(SERVICE_START_PENDING);
    OnStart(argc, argv);
    ReportStatus(SERVICE_RUNNING);
  } catch (const ServiceError& error) {
    WriteErrorEventLog(u"Service Start", error.code);
    ReportStatus(SERVICE_STOPPED, error.code);
  } catch (...) {
    WriteEventLog(u"Service failed to start.", EVENTLOG_ERROR_TYPE);
    ReportStatus(SERVICE_STOPPED);
  }
}

void WINAPI CServiceBase::HandleControlCode(DWORD control) {
  CServiceBase* service = Instance();
  if (!service) return;
  switch (control) {
    case SERVICE_CONTROL_STOP:
      service->DoStop();
      break;
    case SERVICE_CONTROL_PAUSE:
      service->DoPause();
      break;
    case SERVICE_CONTROL_CONTINUE:
      service->DoResume();
      break;
    case SERVICE_CONTROL_SHUTDOWN:
      service->DoShutdown();
      break;
    default:
      break;
  }
}

// Pausing, for example, reports PAUSE_PENDING, runs OnPause and reports PAUSED; if OnPause throws,
// the state goes back to RUNNING. No exception from a hook reaches the manager's callback.
void CServiceBase::RunControl(void (CServiceBase::*hook)(), const char16_t* function, const char16_t* failure,
                              DWORD pending, DWORD done, DWORD onError) {
  try {
    ReportStatus(pending);
    (this->*hook)();
    ReportStatus(done);
  } catch (const ServiceError& error) {
    WriteErrorEventLog(function, error.code);
    ReportStatus(onError);
  } catch (...) {
    WriteEventLog(failure, EVENTLOG_ERROR_TYPE);
    ReportStatus(onError);
  }
}

void CServiceBase::DoStop() {
  // Read before RunControl overwrites the state with STOP_PENDING, so that a stop that throws can
  // put back the earlier state, such as RUNNING.
  DWORD previous = status_.dwCurrentState;
  RunControl(&CServiceBase::OnStop, u"Service Stop", u"Service failed to stop.", SERVICE_STOP_PENDING,
             SERVICE_STOPPED, previous);
}

void CServiceBase::DoPause() {
  RunControl(&CServiceBase::OnPause, u"Service Pause", u"Service failed to pause.", SERVICE_PAUSE_PENDING,
             SERVICE_PAUSED, SERVICE_RUNNING);
}

void CServiceBase::DoResume() {
  RunControl(&CServiceBase::OnContinue, u"Service Continue", u"Service failed to resume.",
             SERVICE_CONTINUE_PENDING, SERVICE_RUNNING, SERVICE_PAUSED);
}

// Shutdown takes the stop path, so that the service's work has ended before STOPPED is reported.
void CServiceBase::DoShutdown() { DoStop(); }

void CServiceBase::ReportStatus(DWORD state, DWORD exitCode) {
  status_.dwCurrentState = state;
  status_.dwWin32ExitCode = exitCode;
  status_.dwWaitHint = 0;
  // RUNNING and STOPPED carry check point 0, while other states take the next counter value. A
  // first start followed by a stop reports 1, 0, 2, 0.
  status_.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : g_checkPoint++;
  if (statusHandle_) SetServiceStatus(statusHandle_, &status_);
}

void CServiceBase::WriteEventLog(const std::u16string& text, WORD type) {
  HANDLE source = RegisterEventSourceW(nullptr, serviceName_.c_str());
  if (!source) return;
  LPCWSTR strings[2] = {serviceName_.c_str(), text.c_str()};
  ReportEventW(source, type, 0, 0, nullptr, 2, 0, strings, nullptr);
  DeregisterEventSource(source);
}

void CServiceBase::WriteErrorEventLog(const std::u16string& function, DWORD code) {
  char buffer[260];
  // Code 5 from OnStart gives "Service Start failed w/err 0x00000005"; snprintf cuts longer text
  // to 259 bytes and still terminates it.
  std::snprintf(buffer, sizeof buffer, "%s failed w/err 0x%08lx",
                platform::WideToMultiByte(CP_UTF8, function).c_str(), static_cast<unsigned long>(code));
  WriteEventLog(platform::MultiByteToWide(CP_UTF8, buffer), EVENTLOG_ERROR_TYPE);
}

// The empty defaults let a derived class override just the hooks it needs, because a hook that
// returns counts as a success.
void CServiceBase::OnStart(DWORD, LPWSTR*) {}
void CServiceBase::OnStop() {}
void CServiceBase::OnPause() {}
void CServiceBase::OnContinue() {}
void CServiceBase::OnShutdown() {}
