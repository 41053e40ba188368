// The service side: the dispatcher, the control handler and status reports.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "../core/kernel_text.h"
#include "platform/winsvc.h"
#include "service_state.h"

using platform::text::Utf16ToUtf8;
namespace service = platform::service;

namespace {

// The process has one of these. The lock guards the other fields, because service threads set the
// handler and state through the API calls while the dispatcher loop reads them.
struct Dispatch {
  std::mutex lock;
  bool active = false;
  std::string name;
  LPHANDLER_FUNCTION handler = nullptr;
  DWORD state = SERVICE_START_PENDING;
};

Dispatch& State() {
  // Created on first use and never deleted, so service threads can still reach it while the
  // process tears down its statics. Its address doubles as the status handle.
  static Dispatch* dispatch = new Dispatch;
  return *dispatch;
}

int g_stopPipe[2] = {-1, -1};

void OnTerminate(int) {
  // This runs as a signal handler, so it keeps to async-signal-safe work: one write that wakes the
  // dispatcher loop. errno is put back because the interrupted code may be about to read it.
  int saved = errno;
  char byte = 1;
  if (g_stopPipe[1] >= 0) (void)!write(g_stopPipe[1], &byte, 1);
  errno = saved;
}

// One sd_notify datagram to $NOTIFY_SOCKET ('@' names an abstract socket).
void Notify(const std::string& message) {
  const char* socketName = std::getenv("NOTIFY_SOCKET");
  if (!socketName || !*socketName) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  size_t length = std::strlen(socketName);
  if (length >= sizeof(address.sun_path)) return;
  std::memcpy(address.sun_path, socketName, length);
  // length still counts this byte, and the address size given to sendto is built from it: an
  // abstract name is delimited by that size, not by a terminator.
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // A manager that does not read never blocks the service.
  sendto(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address),
         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
  close(fd);
}

const char* StateName(DWORD state) {
  static const char* const names[] = {"", "STOPPED", "START_PENDING", "STOP_PENDING", "RUNNING",
                                      "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
  return state >= 1 && state <= 7 ? names[state] : "UNKNOWN";
}

// Builds newline-separated assignments for the service manager. A stopped status with exit code 5
// and no checkpoint gives "STATUS=STOPPED exit 5" and then "ERRNO=5"; a running one gives
// "READY=1" and then "STATUS=RUNNING".
std::string NotifyLine(const SERVICE_STATUS& status) {
  std::string line;
  if (status.dwCurrentState == SERVICE_RUNNING) line += "READY=1\n";
  if (status.dwCurrentState == SERVICE_STOP_PENDING) line += "STOPPING=1\n";
  line += std::string("STATUS=") + StateName(status.dwCurrentState);
  if (status.dwCheckPoint) line += " checkpoint " + std::to_string(status.dwCheckPoint);
  if (status.dwCurrentState == SERVICE_STOPPED && status.dwWin32ExitCode)
    line += " exit " + std::to_string(status.dwWin32ExitCode) + "\nERRNO=" + std::to_string(status.dwWin32ExitCode);
  return line;
}

}  // namespace

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR lpServiceName, LPHANDLER_FUNCTION lpHandlerProc) {
  Dispatch& dispatch = State();
  std::lock_guard<std::mutex> guard(dispatch.lock);
  if (!lpServiceName || !lpHandlerProc) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  // Registration works only while the dispatcher is active, and the name must equal the one in the
  // service table, letter case included.
  if (!dispatch.active || Utf16ToUtf8(lpServiceName) != dispatch.name)
    return SetLastError(ERROR_SERVICE_DOES_NOT_EXIST), nullptr;
  dispatch.handler = lpHandlerProc;
  return &dispatch;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus) {
  Dispatch& dispatch = State();
  if (hServiceStatus != &dispatch) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  if (!lpServiceStatus) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  // The lock covers only the shared fields. The file and socket work below uses a copy of the
  // name, so the dispatcher loop does not wait on that I/O.
  std::string name;
  {
    std::lock_guard<std::mutex> guard(dispatch.lock);
    dispatch.state = lpServiceStatus->dwCurrentState;
    name = dispatch.name;
  }
  service::ServiceState state;
  state.state = lpServiceStatus->dwCurrentState;
  state.checkPoint = lpServiceStatus->dwCheckPoint;
  state.exitCode = lpServiceStatus->dwWin32ExitCode;
  state.pid = getpid();
  service::WriteState(name, state);
  Notify(NotifyLine(*lpServiceStatus));
  return TRUE;
}

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* lpServiceStartTable) {
  // Only the first table entry is looked at; it needs both a name and a main function.
  if (!lpServiceStartTable || !lpServiceStartTable->lpServiceName || !lpServiceStartTable->lpServiceProc)
    return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  // Either variable, if not empty, shows that a service manager started the process. With neither,
  // the caller gets the connect error, as a program started from a shell would.
  const char* invocation = std::getenv("INVOCATION_ID");
  const char* notify = std::getenv("NOTIFY_SOCKET");
  if ((!invocation || !*invocation) && (!notify || !*notify))
    return SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT), FALSE;
  Dispatch& dispatch = State();
  {
    std::lock_guard<std::mutex> guard(dispatch.lock);
    if (dispatch.active) return SetLastError(ERROR_SERVICE_ALREADY_RUNNING), FALSE;
    dispatch.active = true;
    dispatch.name = Utf16ToUtf8(lpServiceStartTable->lpServiceName);
    dispatch.handler = nullptr;
    dispatch.state = SERVICE_START_PENDING;
  }
  // The pipe must exist before the signal handler is installed, or an early SIGTERM would have
  // nowhere to go. It is non-blocking so that neither the handler's write nor the drain loop below
  // can hang.
  if (pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::lock_guard<std::mutex> guard(dispatch.lock);
    dispatch.active = false;
    return SetLastError(ERROR_NOT_ENOUGH_MEMORY), FALSE;
  }
  struct sigaction action {}, previous {};
  action.sa_handler = OnTerminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, &previous);
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  // The process may have inherited a mask that blocks SIGTERM. Unblocking comes before the thread
  // starts, because a new thread inherits its creator's mask.
  pthread_sigmask(SIG_UNBLOCK, &terminate, nullptr);

  // The service main takes a writable argument, so it gets this copy. The thread uses it and the
  // other locals by reference, which is why the join must come before they go out of scope.
  std::u16string name = lpServiceStartTable->lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW serviceMain = lpServiceStartTable->lpServiceProc;
  bool mainDone = false;
  std::mutex doneLock;
  std::thread mainThread([&] {
    LPWSTR argv[] = {name.data(), nullptr};
    serviceMain(1, argv);
    std::lock_guard<std::mutex> guard(doneLock);
    mainDone = true;
  });

  // SIGTERM (stop and shutdown alike) is handed to the handler once one is registered.
  bool stopPending = false;
  for (;;) {
    bool done;
    {
      std::lock_guard<std::mutex> guard(doneLock);
      done = mainDone;
    }
    LPHANDLER_FUNCTION handler;
    DWORD current;
    {
      std::lock_guard<std::mutex> guard(dispatch.lock);
      handler = dispatch.handler;
      current = dispatch.state;
    }
    // A service main may return while other threads carry on the service, so with a handler
    // registered the loop runs on until SERVICE_STOPPED is reported.
    if (done && (current == SERVICE_STOPPED || !handler)) break;
    // As a service manager does, a stop waits until the service has finished starting.
    bool accepting = current != SERVICE_START_PENDING || done;
    // The handler runs on this thread with no lock held, since it will usually call
    // SetServiceStatus, which takes dispatch.lock.
    if (stopPending && handler && accepting) {
      stopPending = false;
      if (current != SERVICE_STOPPED && current != SERVICE_STOP_PENDING) handler(SERVICE_CONTROL_STOP);
      continue;
    }
    // Status changes and the end of the main thread do not write to the pipe, so the 20 ms timeout
    // is what gets them noticed. Draining the pipe merges several SIGTERMs into one stop request.
    pollfd waiter{g_stopPipe[0], POLLIN, 0};
    if (poll(&waiter, 1, 20) > 0) {
      char bytes[16];
      while (read(g_stopPipe[0], bytes, sizeof bytes) > 0) {
      }
      stopPending = true;
    }
  }
  mainThread.join();
  // The old signal action returns before the pipe closes, so a later SIGTERM is not written to a
  // closed or reused descriptor.
  sigaction(SIGTERM, &previous, nullptr);
  close(g_stopPipe[0]);
  close(g_stopPipe[1]);
  g_stopPipe[0] = g_stopPipe[1] = -1;
  unlink(service::StopMarkPath(Utf16ToUtf8(lpServiceStartTable->lpServiceName)).c_str());
  std::lock_guard<std::mutex> guard(dispatch.lock);
  dispatch.active = false;
  dispatch.handler = nullptr;
  return TRUE;
}
