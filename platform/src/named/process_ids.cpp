#include "process_ids.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "platform/process_identity.h"

namespace platform {
namespace kernel {
namespace {

// What a process knows of itself; 0 until asked. It lives in a page that a fork child gets zeroed.
struct ProcessMarks {
  std::atomic<uint64_t> identity;
  std::atomic<int32_t> pid;
};

// A thread's ids, valid while `process` is the process's identity (a child's forking thread
// inherits its parent's).
struct ThreadMarks {
  uint64_t process;
  int32_t tid;
  uint64_t identity;
};

std::atomic<ProcessMarks*> g_marks{nullptr};
ProcessMarks g_fallbackMarks{};
thread_local ThreadMarks t_marks{};

// Where the kernel cannot wipe a page for a child, the fork handler does it (fork only).
void WipeFallbackInChild() {
  g_fallbackMarks.identity.store(0, std::memory_order_relaxed);
  g_fallbackMarks.pid.store(0, std::memory_order_relaxed);
}

ProcessMarks* MapMarks() {
  void* page = mmap(nullptr, sizeof(ProcessMarks), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page != MAP_FAILED && madvise(page, sizeof(ProcessMarks), MADV_WIPEONFORK) == 0)
    return new (page) ProcessMarks{};
  if (page != MAP_FAILED) munmap(page, sizeof(ProcessMarks));
  return nullptr;
}

ProcessMarks* Marks() {
  ProcessMarks* marks = g_marks.load(std::memory_order_acquire);
  if (marks != nullptr) return marks;
  ProcessMarks* mapped = MapMarks();
  if (mapped == nullptr) {
    static const bool watched = pthread_atfork(nullptr, nullptr, WipeFallbackInChild) == 0;
    (void)watched;
    mapped = &g_fallbackMarks;
  }
  if (g_marks.compare_exchange_strong(marks, mapped, std::memory_order_acq_rel)) return mapped;
  if (mapped != &g_fallbackMarks) munmap(mapped, sizeof(ProcessMarks));
  return marks;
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
               Mix((static_cast<uint64_t>(getpid()) << 32) | static_cast<uint32_t>(syscall(SYS_gettid)));
  }
  return identity != 0 ? identity : 1;
}

// The first thread to ask in a process draws; a thread that loses the race takes the winner's.
uint64_t DrawProcessIdentity(ProcessMarks* marks) {
  uint64_t drawn = NewIdentity();
  uint64_t expected = 0;
  if (marks->identity.compare_exchange_strong(expected, drawn, std::memory_order_acq_rel)) return drawn;
  return expected;
}

ThreadMarks& CurrentThreadMarks() {
  const uint64_t process = CurrentProcessIdentity();
  if (t_marks.process != process) t_marks = ThreadMarks{process, 0, 0};
  return t_marks;
}

}  // namespace

uint64_t CurrentProcessIdentity() {
  ProcessMarks* marks = Marks();
  const uint64_t identity = marks->identity.load(std::memory_order_acquire);
  return identity != 0 ? identity : DrawProcessIdentity(marks);
}

int32_t CurrentPid() {
  ProcessMarks* marks = Marks();
  int32_t pid = marks->pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = static_cast<int32_t>(getpid());
    marks->pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

int32_t CurrentTid() {
  ThreadMarks& marks = CurrentThreadMarks();
  if (marks.tid == 0) marks.tid = static_cast<int32_t>(syscall(SYS_gettid));
  return marks.tid;
}

uint64_t CurrentThreadIdentity() {
  ThreadMarks& marks = CurrentThreadMarks();
  if (marks.identity == 0) marks.identity = NewIdentity();
  return marks.identity;
}

}  // namespace kernel

uint64_t CurrentProcessIdentity() { return kernel::CurrentProcessIdentity(); }

}  // namespace platform
