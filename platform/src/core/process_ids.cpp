#include "process_ids.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace platform {
namespace kernel {
namespace {

std::atomic<int32_t> g_pid{0};
thread_local int32_t t_tid = 0;

// The child of a fork runs on the forking thread alone, with new ids.
void ForgetInChild() {
  g_pid.store(0, std::memory_order_relaxed);
  t_tid = 0;
}

void WatchForks() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(nullptr, nullptr, ForgetInChild); });
}

}  // namespace

int32_t CurrentPid() {
  int32_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    WatchForks();
    pid = static_cast<int32_t>(getpid());
    g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

int32_t CurrentTid() {
  if (t_tid == 0) {
    WatchForks();
    t_tid = static_cast<int32_t>(syscall(SYS_gettid));
  }
  return t_tid;
}

}  // namespace kernel
}  // namespace platform
