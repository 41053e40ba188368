/*
 * Registers the service with the service control manager and takes it out again. Both functions
 * open the manager first and then work on the service entry. Failures are logged rather than
 * returned, so a caller cannot tell from the call whether it succeeded. Removal asks a running
 * instance to stop and waits for it before deleting the entry.
 */
#include "service/ServiceInstaller.h"

#include <string>

#include "platform/clock.h"
#include "platform/module.h"
#include "platform/winsvc.h"
#include "service/ServiceIdentity.h"
#include "service/ServiceLog.h"

namespace {

constexpr DWORD kStopPollMs = 500;
constexpr DWORD kStopPollLimit = 60;

}  // namespace

void CreateServiceEntry() {
  WCHAR path[MAX_PATH];
  if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) {
    SERVICE_LOG("GetModuleFileName failed w/err 0x%08lx\n", GetLastError());
    return;
  }
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  if (!manager) {
    SERVICE_LOG("OpenSCManager failed w/err 0x%08lx\n", GetLastError());
    return;
  }
  // The path is quoted, so that blanks in it cannot name another program.
  std::u16string command = u"\"" + std::u16string(path) + u"\"";
  // By the Windows API, the null account name near the end selects the LocalSystem account.
  SC_HANDLE service = CreateServiceW(manager, SERVICE_NAME, SERVICE_DISPLAY_NAME, SERVICE_QUERY_STATUS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                     command.c_str(), nullptr, nullptr, u"", nullptr, nullptr);
  if (service) {
    SERVICE_LOG("%s is installed.\n", 0);
    CloseServiceHandle(service);
  } else {
    SERVICE_LOG("CreateService failed w/err 0x%08lx\n", GetLastError());
  }
  CloseServiceHandle(manager);
}

void RemoveServiceEntry() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) {
    SERVICE_LOG("OpenSCManager failed w/err 0x%08lx\n", GetLastError());
    return;
  }
  // The three rights serve the calls below: the stop control, the status queries and the deletion.
  SC_HANDLE service = OpenServiceW(manager, SERVICE_NAME, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
  if (!service) {
    SERVICE_LOG("OpenService failed w/err 0x%08lx\n", GetLastError());
    CloseServiceHandle(manager);
    return;
  }
  SERVICE_STATUS status{};
  // This fails when the service is not running; the wait is then skipped and the deletion still
  // goes ahead.
  if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
    SERVICE_LOG("Stopping %s.", 0);
    // The limit is tested before each query, and the wait ends early at the first state other than
    // STOP_PENDING or when a query fails.
    for (DWORD polls = 0; polls < kStopPollLimit && QueryServiceStatus(service, &status) &&
                          status.dwCurrentState == SERVICE_STOP_PENDING;
         ++polls) {
      SERVICE_LOG("stop...", 0);
      Sleep(kStopPollMs);
    }
    if (status.dwCurrentState == SERVICE_STOPPED)
      SERVICE_LOG("\n%s is stopped.\n", 0);
    else
      SERVICE_LOG("\n%s failed to stop.\n", 0);
  }
  // Windows only marks the entry for deletion; it disappears once the service has stopped and its
  // open handles are closed.
  if (DeleteService(service))
    SERVICE_LOG("%s is removed.\n", 0);
  else
    SERVICE_LOG("DeleteService failed w/err ", GetLastError());
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}
