#include "process_ids.h"

#include <pthread.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace platform {
namespace kernel {
namespace {

std::atomic<int32_t> g_pid{0};
thread_local int32_t t_tid = 0;
thread_local uint64_t t_identity = 0;

// The child of a fork runs on the forking thread alone, with new ids.
void ForgetInChild() {
  g_pid.store(0, std::memory_order_relaxed);
  t_tid = 0;
  t_identity = 0;
}

void WatchForks() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(nullptr, nullptr, ForgetInChild); });
}

uint64_t Mix(uint64_t value) {
  value += 0x9E3779B97F4A7C15ULL;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
  return value ^ (value >> 31);
}

// Random bits from the system; without them (no entropy yet), the time mixed with both ids.
uint64_t NewIdentity() {
  uint64_t identity = 0;
  if (getrandom(&identity, sizeof(identity), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(identity))) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    identity = Mix(static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec)) ^
               Mix((static_cast<uint64_t>(CurrentPid()) << 32) | static_cast<uint32_t>(CurrentTid()));
  }
  return identity != 0 ? identity : 1;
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

uint64_t CurrentThreadIdentity() {
  if (t_identity == 0) {
    WatchForks();
    t_identity = NewIdentity();
  }
  return t_identity;
}

}  // namespace kernel
}  // namespace platform
