/*
 * Keeps a helper program running in the session of the user at the console. OnStart starts one
 * thread, which launches the helper when it is absent and, when it finds one running, probes it
 * over local HTTP and replaces it if no reply comes. OnStop sets stop_ and looks at the helper's
 * handle under helperLock_, and signals stopRequestEvent_ to cut the thread's pauses short. It
 * ends the helper before joining the thread, because a launch waits until the helper exits.
 */
#include "service/CTarnCertService.h"

#include "platform/codepage.h"
#include "platform/debug.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/wtsapi.h"
#include "service/HelperProcesses.h"
#include "service/ModulePath.h"
#include "service/ServiceIdentity.h"
#include "service/ServiceLog.h"
#include "service/core/Http.h"

namespace {

constexpr DWORD kLaunchPauseMs = 5000;
constexpr DWORD kKillPauseMs = 2000;
constexpr DWORD kPassPauseMs = 3000;
// Compared with > in whole seconds, so a probe is due after 30.
constexpr long long kProbeIntervalSeconds = 29;
constexpr DWORD kDefaultProbePort = 58000;
const char kProbeBody[] = "{\"active\":\"CertInfo\", \"name\" : \"GetOCXVersion\"}";

std::string Gbk(const std::u16string& text) { return platform::WideToMultiByte(CP_ACP, text); }

long long UtcSeconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // FILETIME counts 100 ns ticks from 1601, so the result suits differences, not Unix time.
  unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<long long>(ticks / 10000000ull);
}

// HKLM\SOFTWARE\TarnCertComService, DWORD "ProbePort".
DWORD ProbePort() {
  HKEY key = nullptr;
  DWORD port = kDefaultProbePort;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\TarnCertComService", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return port;
  DWORD value = 0, type = 0, size = sizeof value;
  // A value of another type or outside 1 to 65535 leaves the default: 70000 gives 58000.
  if (RegQueryValueExW(key, u"ProbePort", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS &&
      type == REG_DWORD && value > 0 && value < 65536)
    port = value;
  RegCloseKey(key);
  return port;
}

}  // namespace

CTarnCertService::CTarnCertService() : CServiceBase(SERVICE_NAME) {
  // The empty u"" literal joins with the macro's narrow one and makes it UTF-16.
  helperPath_ = ModuleDirectory() + u"/" + u"" HELPER_PROCESS_NAME;
  // The port is read once here, so a changed registry value takes effect when the service object
  // is next created.
  probeAddress_ = "http://127.0.0.1:" + std::to_string(ProbePort());
  stoppedEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Manual reset keeps the event signalled, so every wait after a stop request ends at once.
  stopRequestEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stoppedEvent_ || !stopRequestEvent_) {
    // Saved first, as CloseHandle may change the last error. The destructor does not run after a
    // throw here, so the handles are closed by hand.
    DWORD error = GetLastError();
    if (stoppedEvent_) CloseHandle(stoppedEvent_);
    if (stopRequestEvent_) CloseHandle(stopRequestEvent_);
    throw ServiceError{error};
  }
  SERVICE_LOG(Gbk(helperPath_), 0);
}

CTarnCertService::~CTarnCertService() {
  // Destroying a std::thread that is still joinable would end the process.
  if (watchThread_.joinable()) OnStop();
  if (stoppedEvent_) CloseHandle(stoppedEvent_);
  CloseHandle(stopRequestEvent_);
}

void CTarnCertService::OnStart(DWORD, LPWSTR*) {
  WriteEventLog(u"CTarnCertService in OnStart", EVENTLOG_INFORMATION_TYPE);
  WriteEventLog(ModuleDirectory(), EVENTLOG_INFORMATION_TYPE);
  if (!watchThread_.joinable()) watchThread_ = std::thread([this] { WatchHelperLoop(); });
}

// Returns true when the time has run out and false when a stop cut it short.
bool CTarnCertService::Pause(DWORD ms) {
  if (stop_) return false;
  return WaitForSingleObject(stopRequestEvent_, ms) != WAIT_OBJECT_0;
}

void CTarnCertService::WatchHelperLoop() {
  long long lastProbe = UtcSeconds();
  while (!stop_) {
    if (!IsHelperRunning()) {
      if (!Pause(kLaunchPauseMs)) break;
      // Blocks until the helper exits; during that time the loop neither probes nor relaunches.
      LaunchHelperInUserSession();
      if (!Pause(kLaunchPauseMs)) break;
    }
    long long now = UtcSeconds();
    if (IsHelperRunning() && now - lastProbe > kProbeIntervalSeconds) {
      std::string reply = PostJson(probeAddress_, kProbeBody);
      SERVICE_LOG(reply, 0);
      // Any text counts as a sign of life; the content is just logged.
      if (reply.empty()) {
        KillProcessesByName(HELPER_PROCESS_NAME);
        if (!Pause(kKillPauseMs)) break;
        LaunchHelperInUserSession();
      }
      // Read again because the probe and the relaunch can take long.
      lastProbe = UtcSeconds();
    }
    if (!Pause(kPassPauseMs)) break;
  }
  SetEvent(stoppedEvent_);
}

// Returns a process handle for the caller to close, or null if a step failed or a stop is under
// way. It needs a user logged on at the console, whose token it takes.
HANDLE CTarnCertService::StartHelper() {
  HANDLE token = nullptr;
  if (!WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token)) {
    SERVICE_LOG("WTSQueryUserToken %d", GetLastError());
    return nullptr;
  }
  HANDLE userToken = nullptr;
  // CreateProcessAsUser needs a primary token, and the session is then set on this copy.
  if (!DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary, &userToken)) {
    SERVICE_LOG("DuplicateTokenEx %d", GetLastError());
    CloseHandle(token);
    return nullptr;
  }
  HANDLE process = nullptr;
  DWORD session = WTSGetActiveConsoleSessionId();
  LPVOID environment = nullptr;
  if (!SetTokenInformation(userToken, TokenSessionId, &session, sizeof session)) {
    SERVICE_LOG("SetTokenInformation %d", GetLastError());
  } else if (!CreateEnvironmentBlock(&environment, userToken, FALSE)) {
    SERVICE_LOG("CreateEnvironmentBlock %d", GetLastError());
  } else {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::u16string desktop = u"winsta0\\default";
    startup.lpDesktop = desktop.data();
    PROCESS_INFORMATION info{};
    std::u16string folder = ModuleDirectory();
    // stop_ is checked once more just before the start. The Unicode flag must match the
    // environment block, which holds UTF-16 text.
    if (!stop_ && CreateProcessAsUserW(userToken, helperPath_.c_str(), nullptr, nullptr, nullptr, FALSE,
                                       CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS | CREATE_UNICODE_ENVIRONMENT,
                                       environment, folder.c_str(), &startup, &info)) {
      CloseHandle(info.hThread);
      process = info.hProcess;
    } else if (!stop_) {
      SERVICE_LOG("CreateProcessAsUser %d", GetLastError());
    }
    DestroyEnvironmentBlock(environment);
  }
  CloseHandle(userToken);
  CloseHandle(token);
  return process;
}

void CTarnCertService::LaunchHelperInUserSession() {
  HANDLE process = StartHelper();
  if (!process) return;
  {
    // A stop that came while the helper started ends it at once.
    std::lock_guard<std::mutex> guard(helperLock_);
    if (stop_) TerminateProcess(process, 0);
    else helperProcess_ = process;
  }
  WaitForSingleObject(process, INFINITE);
  SERVICE_LOG(Gbk(u"子进程结束，回收资源..."), 0);
  {
    std::lock_guard<std::mutex> guard(helperLock_);
    // Cleared before the handle is closed, so OnStop cannot terminate through a closed handle.
    helperProcess_ = nullptr;
  }
  CloseHandle(process);
}

void CTarnCertService::OnStop() {
  SERVICE_LOG("service stop soon!", 0);
  {
    std::lock_guard<std::mutex> guard(helperLock_);
    stop_ = true;
    SetEvent(stopRequestEvent_);
    if (helperProcess_) {
      // This also ends the endless wait in LaunchHelperInUserSession, without which the join below
      // would hang.
      TerminateProcess(helperProcess_, 0);
      SERVICE_LOG("service TerminateProcess!", 0);
    }
  }
  WriteEventLog(u"CTarnCertService in OnStop", EVENTLOG_INFORMATION_TYPE);
  SERVICE_LOG("service thread stop soon!", 0);
  if (watchThread_.joinable()) {
    // A thread cannot join itself, so a stop called from the watch thread is an error.
    if (watchThread_.get_id() == std::this_thread::get_id()) throw ServiceError{ERROR_INVALID_FUNCTION};
    watchThread_.join();
    SERVICE_LOG("service thread stop!", 0);
  }
  // Closed after the join, because signalling this event is the thread's last act.
  if (stoppedEvent_) {
    CloseHandle(stoppedEvent_);
    stoppedEvent_ = nullptr;
  }
  SERVICE_LOG("service stop over!", 0);
}
