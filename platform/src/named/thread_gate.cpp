#include "thread_gate.h"

#include <errno.h>
#include <time.h>

#include "../core/kernel_object.h"
#include "process_ids.h"

namespace platform {
namespace kernel {
namespace {

// A timed entry looks at its deadline again after at most this long.
constexpr uint32_t kSliceMs = 1000;

}  // namespace

ThreadGate::ThreadGate() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
}

ThreadGate::~ThreadGate() { pthread_mutex_destroy(&mutex_); }

uint64_t ThreadGate::Self() { return CurrentThreadIdentity(); }

ThreadGate::Entry ThreadGate::Enter(WaitDeadline* deadline) {
  int rc = pthread_mutex_trylock(&mutex_);
  while (rc != 0 && rc != EOWNERDEAD) {
    if (deadline == nullptr || deadline->Expired()) return Entry::kBusy;
    rc = LockFor(deadline->NextSliceMs(kSliceMs));
  }
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&mutex_);
    // A thread that ended inside a take owned nothing yet.
    if (recursion_ == 0) return Entry::kFirst;
    return Entry::kAfterDeadThread;
  }
  if (recursion_ > 0 && owner_.load(std::memory_order_relaxed) == Self()) {
    ++recursion_;
    return Entry::kAgain;
  }
  return Entry::kFirst;
}

void ThreadGate::Leave() { pthread_mutex_unlock(&mutex_); }

void ThreadGate::Drop() {
  if (--recursion_ == 0) owner_.store(0, std::memory_order_relaxed);
  pthread_mutex_unlock(&mutex_);
}

void ThreadGate::DropAll() {
  uint32_t holds = recursion_;
  recursion_ = 0;
  owner_.store(0, std::memory_order_relaxed);
  while (holds-- > 0) pthread_mutex_unlock(&mutex_);
}

// The thread sanitizer sees timedlock but not clocklock: its build waits its slices on the wall clock.
int ThreadGate::LockFor(uint32_t ms) {
#if defined(__SANITIZE_THREAD__)
  constexpr clockid_t kSliceClock = CLOCK_REALTIME;
#else
  constexpr clockid_t kSliceClock = CLOCK_MONOTONIC;
#endif
  struct timespec until {};
  clock_gettime(kSliceClock, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
#if defined(__SANITIZE_THREAD__)
  return pthread_mutex_timedlock(&mutex_, &until);
#else
  return pthread_mutex_clocklock(&mutex_, kSliceClock, &until);
#endif
}

}  // namespace kernel
}  // namespace platform
