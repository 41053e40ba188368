// Third process for the named-mutex tests: a process and a thread that get the ids of a mutex's dead
// owner try the mutex it held. It runs the cases as the first process of a pid namespace of its own,
// where it sets the next id (/proc/sys/kernel/ns_last_pid) so that the ids come back at once. A user
// without the right to make a pid namespace makes it inside a user namespace of its own, where it is
// root. Prints "ready" (or "no-pid-namespace <errno>" when neither can be made), then one line per case:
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

bool WriteFile(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// The next process or thread made in this namespace gets id.
bool NextIdIs(pid_t id) { return WriteFile("/proc/sys/kernel/ns_last_pid", std::to_string(id - 1)); }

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

// A pid namespace whose first child this process makes; inside a user namespace when it may not
// make one directly (this user is root there, with its own ids mapped).
bool MakePidNamespace() {
  if (unshare(CLONE_NEWPID) == 0) return true;
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  return unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0 && WriteFile("/proc/self/setgroups", "deny") &&
         WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (!MakePidNamespace()) {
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
