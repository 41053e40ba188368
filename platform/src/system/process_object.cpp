/*
 * Follows a process by its pid for the Win32 process calls. Nothing watches the process: its end
 * is noticed when Ended asks the kernel, which then stores the result and the exit code under the
 * object's lock for later callers. The exported functions find the object by its handle and turn
 * failures into Win32 errors; those that accept GetCurrentProcess compare for it before any
 * lookup.
 */
#include "process_object.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"
#include "platform/process.h"
#include "service_state.h"

namespace platform {
namespace system {

bool ProcessObject::Ended() {
  std::lock_guard<std::mutex> guard(lock_);
  // Once the end is known the kernel is not asked again, since the pid may by then belong to
  // another process.
  if (ended_) return true;
  int status = 0;
  pid_t reaped = waitpid(pid_, &status, WNOHANG);
  if (reaped == pid_) {
    ended_ = true;
    // An exit with 3 gives 3, and death by SIGKILL (9) gives 137. After Terminate, the code given
    // there stands instead.
    if (!terminated_) exitCode_ = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 128u + WTERMSIG(status);
  } else if (reaped < 0 && errno == ECHILD && !service::ProcessAlive(pid_)) {
    ended_ = true;
    if (!terminated_) exitCode_ = 0;
  }
  return ended_;
}

DWORD ProcessObject::ExitCode() {
  // Ended takes the same non-recursive lock, so it has to return before the lock is taken here.
  Ended();
  std::lock_guard<std::mutex> guard(lock_);
  return exitCode_;
}

bool ProcessObject::Terminate(UINT exitCode) {
  std::lock_guard<std::mutex> guard(lock_);
  if (ended_) return true;
  // ESRCH means that the process is already gone, which is as good as killed. The object counts as
  // ended only when Ended sees it.
  if (kill(pid_, SIGKILL) != 0 && errno != ESRCH) return false;
  terminated_ = true;
  exitCode_ = exitCode;
  return true;
}

HANDLE AddProcessHandle(pid_t pid) { return kernel::AddHandle(std::make_shared<ProcessObject>(pid)); }

}  // namespace system
}  // namespace platform

using platform::system::ProcessObject;

HANDLE OpenProcess(DWORD, BOOL, DWORD dwProcessId) {
  if (dwProcessId == 0 || !platform::service::ProcessAlive(static_cast<pid_t>(dwProcessId))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return platform::system::AddProcessHandle(static_cast<pid_t>(dwProcessId));
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  // Does not return. Only the low 8 bits reach the parent: 259 becomes 3.
  if (hProcess == GetCurrentProcess()) _exit(static_cast<int>(uExitCode & 0xFFu));
  auto process = platform::kernel::FindHandleAs<ProcessObject>(hProcess);
  if (!process) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  if (!process->Terminate(uExitCode)) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
  platform::kernel::NotifyKernelWaiters();
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  auto process = platform::kernel::FindHandleAs<ProcessObject>(hProcess);
  if (!process) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  if (!lpExitCode) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  *lpExitCode = process->ExitCode();
  return TRUE;
}

BOOL GetProcessHandleCount(HANDLE hProcess, PDWORD pdwHandleCount) {
  if (hProcess != GetCurrentProcess()) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  if (!pdwHandleCount) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  *pdwHandleCount = static_cast<DWORD>(platform::kernel::HandleCount());
  return TRUE;
}

DWORD GetProcessId(HANDLE Process) {
  auto process = platform::kernel::FindHandleAs<ProcessObject>(Process);
  if (!process) return SetLastError(ERROR_INVALID_HANDLE), 0;
  return static_cast<DWORD>(process->pid());
}

namespace {

struct PriorityRow {
  DWORD priorityClass;
  int nice;
};

// A lower nice value means more processor time. Raising priority usually needs privilege, and a
// refusal becomes ERROR_ACCESS_DENIED.
constexpr PriorityRow kPriorityRows[] = {
    {IDLE_PRIORITY_CLASS, 19},   {BELOW_NORMAL_PRIORITY_CLASS, 5}, {NORMAL_PRIORITY_CLASS, 0},
    {ABOVE_NORMAL_PRIORITY_CLASS, -5}, {HIGH_PRIORITY_CLASS, -10},    {REALTIME_PRIORITY_CLASS, -20},
};

}  // namespace

BOOL SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass) {
  // To setpriority a pid of 0 means the caller itself.
  pid_t pid = 0;
  if (hProcess != GetCurrentProcess()) {
    auto process = platform::kernel::FindHandleAs<ProcessObject>(hProcess);
    if (!process) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    pid = process->pid();
  }
  for (const PriorityRow& row : kPriorityRows) {
    if (row.priorityClass != dwPriorityClass) continue;
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(pid), row.nice) != 0)
      return SetLastError(ERROR_ACCESS_DENIED), FALSE;
    return TRUE;
  }
  return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
}
