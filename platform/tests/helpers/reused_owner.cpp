// Third process for the named-mutex tests: a process and a thread that get the ids of a mutex's dead
// owner try the mutex it held. It runs the cases as the first process of a pid namespace of its own,
// where it sets the next id (/proc/sys/kernel/ns_last_pid) so that the ids come back at once.
// Prints "ready" (or "no-pid-namespace <errno>" when it may not make one), then one line per case:
// "<case> <released|not-owner> <locked|abandoned|timeout|failed>", or "<case> ids-not-reused".
// The mutex name is the first argument.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/kernel.h"

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The next process or thread made in this namespace gets id.
bool NextIdIs(pid_t id) {
  int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text = std::to_string(id - 1);
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// What a thread that never took the mutex gets from a release and then a wait.
std::string TryAsStranger(HANDLE mutex) {
  BOOL released = ReleaseMutex(mutex);
  DWORD waited = WaitForSingleObject(mutex, 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(mutex);
  return std::string(released ? "released " : "not-owner ") +
         (waited == WAIT_OBJECT_0    ? "locked"
          : waited == WAIT_ABANDONED ? "abandoned"
          : waited == WAIT_TIMEOUT   ? "timeout"
                                     : "failed");
}

// A process takes the mutex and ends; the next process gets its id.
void ProcessCase(const char* name) {
  pid_t owner = fork();
  if (owner == 0) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    _exit(mutex && WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0 ? 0 : 1);
  }
  int status = -1;
  if (owner < 0 || waitpid(owner, &status, 0) != owner || status != 0 || !NextIdIs(owner)) {
    Say("process owner-failed");
    return;
  }
  pid_t stranger = fork();
  if (stranger == 0) {
    Say(getpid() != owner ? "process ids-not-reused"
                          : "process " + TryAsStranger(CreateMutexA(nullptr, FALSE, name)));
    _exit(0);
  }
  if (stranger > 0) waitpid(stranger, nullptr, 0);
}

// A thread takes the mutex and ends; the next thread gets its id.
void ThreadCase(HANDLE mutex) {
  pid_t owner = 0;
  std::thread([&] {
    if (WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0) owner = gettid();
  }).join();
  if (owner == 0 || !NextIdIs(owner)) {
    Say("thread owner-failed");
    return;
  }
  std::string result;
  std::thread([&] { result = gettid() != owner ? "ids-not-reused" : TryAsStranger(mutex); }).join();
  Say("thread " + result);
}

int RunCases(const char* name) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name);  // keeps the mutex between the cases
  if (!mutex) {
    Say("create-failed " + std::to_string(GetLastError()));
    return 1;
  }
  Say("ready");
  ProcessCase(name);
  ThreadCase(mutex);
  CloseHandle(mutex);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (unshare(CLONE_NEWPID) != 0) {
    Say("no-pid-namespace " + std::to_string(errno));
    return 0;
  }
  pid_t first = fork();  // process 1 of the new namespace
  if (first == 0) _exit(RunCases(argv[1]));
  int status = -1;
  bool ended = first > 0 && waitpid(first, &status, 0) == first;
  // _exit: this process can make no process any more (its namespace for children ended with its first
  // one), which an exit-time leak check would need.
  _exit(ended && WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}
