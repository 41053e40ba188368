// The service manager side: units, stop requests and status queries.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "../core/kernel_text.h"
#include "command_line.h"
#include "platform/paths.h"
#include "platform/winsvc.h"
#include "service_state.h"

using platform::text::Utf16ToUtf8;
namespace service = platform::service;

namespace {

// What an SC_HANDLE points to. The access asked for at opening is kept because later calls are
// checked against it; the name is empty for a manager.
struct ScObject {
  bool manager;
  DWORD access;
  std::string name;
};

// Allocated once and not destroyed, as is the set below, so that both still work while the process
// exits.
std::mutex& ObjectsLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::set<ScObject*>& Objects() {
  static std::set<ScObject*>* objects = new std::set<ScObject*>;
  return *objects;
}

SC_HANDLE NewObject(bool manager, DWORD access, const std::string& name) {
  auto* object = new ScObject{manager, access, name};
  std::lock_guard<std::mutex> guard(ObjectsLock());
  Objects().insert(object);
  return object;
}

// The object behind a handle of the wanted kind, or null with ERROR_INVALID_HANDLE.
ScObject* Find(SC_HANDLE handle, bool manager) {
  std::lock_guard<std::mutex> guard(ObjectsLock());
  auto* object = static_cast<ScObject*>(handle);
  // The set is asked first, so a pointer that is not in it, such as a closed handle, is not read
  // through.
  if (!Objects().count(object) || object->manager != manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

// Every bit of access must have been asked for when the handle was opened: a handle opened only
// for queries cannot stop the service. On null the last error is already set.
ScObject* FindService(SC_HANDLE handle, DWORD access) {
  ScObject* object = Find(handle, false);
  if (object && (object->access & access) != access) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return object;
}

bool UnitExists(const std::string& name) {
  struct stat info;
  // lstat does not follow links, so a unit that is a link to nothing still counts as existing.
  return lstat(service::UnitFilePath(name).c_str(), &info) == 0;
}

// A unit value on one line, with systemd's specifier and variable characters doubled.
std::string UnitText(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A line break would end the value and let the rest be read as a new unit line. Of the special
    // characters only the percent sign is doubled: 50% becomes 50%%.
    if (c == '\n' || c == '\r') c = ' ';
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

bool HasControlCharacter(const std::string& text) {
  // The bytes are taken as unsigned; as signed ones, the UTF-8 bytes from 0x80 up would be
  // negative and count as control characters.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Writes a file beside the target and renames it over it, so a reader finds either the old content
// or the new, not a part. The inner block closes the stream before the rename.
bool WriteFileAtomically(const std::string& path, const std::string& content) {
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc | std::ios::binary);
    if (!out || !(out << content) || !out.flush()) return false;
  }
  chmod(temp.c_str(), 0644);
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

bool ReadFile(const std::string& path, std::string* content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *content = buffer.str();
  return true;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Builds the status from the recorded state and a check that its process is alive. A process that
// died without reporting its end therefore shows as stopped, with the exit code last recorded, or
// 0 when there is no record.
void StatusOf(const std::string& name, LPSERVICE_STATUS status) {
  service::ServiceState state;
  bool known = service::ReadState(name, &state);
  bool alive = known && service::ProcessAlive(state.pid);
  *status = SERVICE_STATUS{};
  status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  if (!alive || state.state == SERVICE_STOPPED) {
    status->dwCurrentState = SERVICE_STOPPED;
    status->dwWin32ExitCode = known ? state.exitCode : 0;
    return;
  }
  status->dwCurrentState = state.state;
  status->dwCheckPoint = state.checkPoint;
  status->dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
  // A stop sent to this instance that it has not yet reported counts as pending.
  std::ifstream mark(service::StopMarkPath(name));
  long long markPid = 0;
  // The mark holds the pid it was meant for: one left for process 500 says nothing about a new
  // instance with pid 731. Once the service reports the pending stop itself, its own check point
  // is used.
  if (mark >> markPid && markPid == state.pid && state.state != SERVICE_STOP_PENDING) {
    status->dwCurrentState = SERVICE_STOP_PENDING;
    status->dwCheckPoint = 0;
  }
}

}  // namespace

namespace platform {

// Quotes one ExecStart argument. The quotes keep blanks and empty arguments whole; a backslash or
// quote inside is escaped, and % and $ are doubled because systemd would expand them. For example,
// a\b 5% becomes "a\\b 5%%".
std::string QuoteUnitArgument(const std::string& argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%' || c == '$') out += c;
    out += c;
  }
  return out + "\"";
}

}  // namespace platform

SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR, DWORD dwDesiredAccess) {
  // Only the local machine can be managed; a null or empty name means that one.
  if (lpMachineName && *lpMachineName) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return NewObject(true, dwDesiredAccess, std::string());
}

SC_HANDLE CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName, DWORD dwDesiredAccess,
                         DWORD dwServiceType, DWORD dwStartType, DWORD, LPCWSTR lpBinaryPathName, LPCWSTR,
                         LPDWORD lpdwTagId, LPCWSTR lpDependencies, LPCWSTR lpServiceStartName, LPCWSTR) {
  ScObject* manager = Find(hSCManager, true);
  if (!manager) return nullptr;
  if (!(manager->access & SC_MANAGER_CREATE_SERVICE)) return SetLastError(ERROR_ACCESS_DENIED), nullptr;
  if (!lpServiceName || !lpBinaryPathName || lpdwTagId) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  // Any account name is refused, since the unit below runs as root.
  if (lpServiceStartName && *lpServiceStartName) return SetLastError(ERROR_INVALID_SERVICE_ACCOUNT), nullptr;
  // The bit 0x100 is ignored in the type. Dependencies are refused rather than dropped, and so are
  // start types outside the range from automatic to disabled.
  if ((dwServiceType & ~0x100u) != SERVICE_WIN32_OWN_PROCESS || (lpDependencies && *lpDependencies) ||
      dwStartType < SERVICE_AUTO_START || dwStartType > SERVICE_DISABLED)
    return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  std::string name = Utf16ToUtf8(lpServiceName);
  std::string binary = Utf16ToUtf8(lpBinaryPathName);
  std::string display = lpDisplayName ? Utf16ToUtf8(lpDisplayName) : name;
  if (!service::ValidServiceName(name)) return SetLastError(ERROR_INVALID_NAME), nullptr;
  std::vector<std::string> args = platform::system::SplitCommandLine(binary);
  // The display name has its line breaks replaced, but changing a command would alter what runs,
  // so control characters are refused here.
  if (args.empty() || HasControlCharacter(binary)) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  if (UnitExists(name)) return SetLastError(ERROR_SERVICE_EXISTS), nullptr;

  std::string exec;
  for (size_t i = 0; i < args.size(); ++i) {
    // Only the program is a path to translate; the other arguments go to the service as given.
    std::string arg = i == 0 ? platform::HostPath(args[i]) : args[i];
    exec += (i ? " " : "") + platform::QuoteUnitArgument(arg);
  }
  // With Type=notify systemd counts the service as started only when it reports itself ready.
  std::string unit = "[Unit]\nDescription=" + UnitText(display) + "\n\n[Service]\nType=notify\nExecStart=" + exec +
                     "\nUser=root\n\n[Install]\nWantedBy=multi-user.target\n";
  std::string folder = platform::ServiceUnitDirectory();
  std::string root = platform::ConfigRoot();
  // Parents come before children. The results are not looked at because the folders may exist
  // already; a folder that could not be made shows when the unit is written.
  for (std::string part : {root + "/etc", root + "/etc/systemd", folder}) mkdir(part.c_str(), 0755);
  if (!WriteFileAtomically(service::UnitFilePath(name), unit)) return SetLastError(ERROR_ACCESS_DENIED), nullptr;
  // Automatic start is a link in the target's wants folder, the same thing that systemctl enable
  // makes. The other start types get the same unit without a link.
  if (dwStartType == SERVICE_AUTO_START) {
    std::string wants = folder + "/multi-user.target.wants";
    mkdir(wants.c_str(), 0755);
    // A link left over from an earlier service of this name would make symlink fail.
    unlink(service::EnableLinkPath(name).c_str());
    if (symlink(("../" + name + ".service").c_str(), service::EnableLinkPath(name).c_str()) != 0) {
      // Without this, a second attempt would fail with ERROR_SERVICE_EXISTS.
      unlink(service::UnitFilePath(name).c_str());
      return SetLastError(platform::Win32ErrorFromErrno(errno)), nullptr;
    }
  }
  return NewObject(false, dwDesiredAccess, name);
}

SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess) {
  if (!Find(hSCManager, true)) return nullptr;
  if (!lpServiceName) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  std::string name = Utf16ToUtf8(lpServiceName);
  if (!service::ValidServiceName(name)) return SetLastError(ERROR_INVALID_NAME), nullptr;
  if (!UnitExists(name)) return SetLastError(ERROR_SERVICE_DOES_NOT_EXIST), nullptr;
  return NewObject(false, dwDesiredAccess, name);
}

// Asks the service to stop and returns without waiting for it; the caller follows the stop with
// QueryServiceStatus. Stop is the one control accepted.
BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
  if (!lpServiceStatus) return Fail(ERROR_INVALID_PARAMETER);
  if (dwControl != SERVICE_CONTROL_STOP) return Fail(ERROR_INVALID_SERVICE_CONTROL);
  ScObject* object = FindService(hService, SERVICE_STOP);
  if (!object) return FALSE;
  service::ServiceState state;
  if (!service::ReadState(object->name, &state) || !service::ProcessAlive(state.pid) ||
      state.state == SERVICE_STOPPED) {
    // The status is filled in on this failure too, so the caller can read the last exit code.
    StatusOf(object->name, lpServiceStatus);
    return Fail(ERROR_SERVICE_NOT_ACTIVE);
  }
  {
    // The mark is written and closed before the signal goes out, so a status query made right
    // after the signal can already show the stop as pending.
    std::ofstream mark(service::StopMarkPath(object->name), std::ios::trunc);
    mark << state.pid << '\n';
  }
  if (kill(state.pid, SIGTERM) != 0) return Fail(platform::Win32ErrorFromErrno(errno));
  StatusOf(object->name, lpServiceStatus);
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
  if (!lpServiceStatus) return Fail(ERROR_INVALID_PARAMETER);
  ScObject* object = FindService(hService, SERVICE_QUERY_STATUS);
  if (!object) return FALSE;
  StatusOf(object->name, lpServiceStatus);
  return TRUE;
}

// Removes the service's files but does not stop a running process. Other open handles stay valid
// until closed, and deleting through them gives ERROR_SERVICE_MARKED_FOR_DELETE.
BOOL DeleteService(SC_HANDLE hService) {
  ScObject* object = FindService(hService, DELETE);
  if (!object) return FALSE;
  if (!UnitExists(object->name)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  // The link goes first, so that an interruption between the two steps leaves a unit that is not
  // enabled rather than a link to nothing.
  unlink(service::EnableLinkPath(object->name).c_str());
  if (unlink(service::UnitFilePath(object->name).c_str()) != 0) return Fail(platform::Win32ErrorFromErrno(errno));
  return TRUE;
}

BOOL ChangeServiceConfig2W(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo) {
  ScObject* object = FindService(hService, SERVICE_CHANGE_CONFIG);
  if (!object) return FALSE;
  if (dwInfoLevel != SERVICE_CONFIG_DESCRIPTION) return Fail(ERROR_INVALID_PARAMETER);
  // Null here, or a null description below, means leave it unchanged; an empty string clears the
  // text.
  if (!lpInfo) return TRUE;
  auto* info = static_cast<SERVICE_DESCRIPTIONW*>(lpInfo);
  if (!info->lpDescription) return TRUE;
  std::string path = service::UnitFilePath(object->name);
  std::string unit;
  if (!ReadFile(path, &unit)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  std::string line = "Description=" + UnitText(Utf16ToUtf8(info->lpDescription));
  // The leading line break makes the search match only at the start of a line. In
  // "[Unit]\nDescription=A\n" start is 6 and end is 20, so the 13 characters from 7 on are
  // replaced and both line breaks stay.
  size_t start = unit.find("\nDescription=");
  if (start == std::string::npos) return Fail(ERROR_INVALID_DATA);
  size_t end = unit.find('\n', start + 1);
  unit.replace(start + 1, end - start - 1, line);
  if (!WriteFileAtomically(path, unit)) return Fail(ERROR_ACCESS_DENIED);
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
  std::lock_guard<std::mutex> guard(ObjectsLock());
  auto* object = static_cast<ScObject*>(hSCObject);
  // Erasing comes before the delete and shows that the handle was open: null, an unknown pointer
  // or a second close fails here instead of freeing memory. The service itself is not touched.
  if (!Objects().erase(object)) return Fail(ERROR_INVALID_HANDLE);
  delete object;
  return TRUE;
}
