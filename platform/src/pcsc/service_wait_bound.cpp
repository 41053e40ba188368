#include "service_wait_bound.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>

#include "../named/process_ids.h"
#include "service_connections.h"

namespace platform {
namespace {

constexpr int kMostConnections = 256;

// The one descriptor in `after` that is not in `before`; -1 when there is none or more than one.
int NewConnection(const int* before, int before_count, const int* after, int after_count) {
  int found = -1;
  for (int i = 0; i < after_count; ++i) {
    if (std::find(before, before + before_count, after[i]) != before + before_count) continue;
    if (found >= 0) return -1;
    found = after[i];
  }
  return found;
}

}  // namespace

int32_t ServiceWaitBound::Establish(const std::function<int32_t()>& establish, const uintptr_t* context) {
  CheckProcess();
  std::lock_guard<std::mutex> one(establishing_);
  int before[kMostConnections], after[kMostConnections];
  const int before_count = ServiceConnections::List(before, kMostConnections);
  const int32_t rv = establish();
  if (rv != 0 || *context == 0 || before_count > kMostConnections) return rv;
  const int after_count = ServiceConnections::List(after, kMostConnections);
  if (after_count > kMostConnections) return rv;
  const int fd = NewConnection(before, before_count, after, after_count);
  if (fd < 0) return rv;  // another thread's context came too: this one is not bounded
  std::lock_guard<std::mutex> lock(mutex_);
  for (Socket& socket : sockets_) {
    if (socket.context != 0) continue;
    socket = Socket{*context, fd};
    break;
  }
  return rv;
}

void ServiceWaitBound::Forget(uintptr_t context) noexcept {
  CheckProcess();
  std::lock_guard<std::mutex> lock(mutex_);
  for (Socket& socket : sockets_)
    if (socket.context == context) socket = Socket{0, -1};
}

void ServiceWaitBound::Watch() noexcept {
  const uint64_t self = kernel::CurrentProcessIdentity();
  if (threadOwner_.load(std::memory_order_acquire) == self || stopping_.load()) return;
  CheckProcess();
  std::lock_guard<std::mutex> lock(mutex_);
  if (threadOwner_.load() == self || stopped_) return;
  // The host's signals go to the host's threads.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  if (pthread_create(&thread_, nullptr, &ServiceWaitBound::Run, this) == 0) threadOwner_.store(self);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool ServiceWaitBound::Ended(const CallGate::ServiceWait& wait) noexcept {
  CheckProcess();
  if (ended_.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (EndedWait& ended : endedWaits_) {
    if (!ended.used || !(ended.wait == wait)) continue;
    ended.used = false;
    ended_.fetch_sub(1);
    return true;
  }
  return false;
}

// A fork child that has no thread of its own takes no lock here: its parent's may be held.
void ServiceWaitBound::Stop() noexcept {
  stopping_.store(true);
  if (threadOwner_.load() != kernel::CurrentProcessIdentity()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    wake_.notify_all();
  }
  if (!pthread_equal(thread_, pthread_self())) pthread_join(thread_, nullptr);
  threadOwner_.store(0);
}

void* ServiceWaitBound::Run(void* self) {
  auto* bound = static_cast<ServiceWaitBound*>(self);
  pthread_setname_np(pthread_self(), "pcsc-bound");
  std::unique_lock<std::mutex> lock(bound->mutex_);
  while (!bound->stopped_) {
    bound->wake_.wait_for(lock, kLook);
    if (bound->stopped_) break;
    lock.unlock();
    bound->EndLongWaits();
    lock.lock();
  }
  return nullptr;
}

// Under the gate's lock, so that a wait seen does not end, and its context is not released, before
// its connection is shut down.
void ServiceWaitBound::EndLongWaits() {
  gate_.VisitServiceWaits(std::chrono::steady_clock::now() - kBound, [this](const CallGate::ServiceWait& wait) {
    if (wait.command && !AsleepBetweenAsks(wait.tid)) return;
    End(wait);
  });
}

void ServiceWaitBound::End(const CallGate::ServiceWait& wait) {
  std::lock_guard<std::mutex> lock(mutex_);
  EndedWait* free = nullptr;
  for (EndedWait& ended : endedWaits_) {
    if (ended.used && ended.wait == wait) return;
    if (!ended.used && free == nullptr) free = &ended;
  }
  if (free == nullptr) return;  // the next look
  const Socket* socket = std::find_if(std::begin(sockets_), std::end(sockets_),
                                      [&](const Socket& s) { return s.context != 0 && s.context == wait.key; });
  if (socket == std::end(sockets_) || !ServiceConnections::IsConnection(socket->fd)) return;
  *free = EndedWait{true, wait};
  ended_.fetch_add(1, std::memory_order_release);
  shutdown(socket->fd, SHUT_RDWR);
}

bool ServiceWaitBound::AsleepBetweenAsks(int32_t tid) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/self/task/%d/syscall", static_cast<int>(tid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[32] = {};
  const ssize_t length = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (length <= 0 || text[0] < '0' || text[0] > '9') return false;  // "running"
  const long call = std::strtol(text, nullptr, 10);
  return call == SYS_nanosleep || call == SYS_clock_nanosleep;
}

// A fork child starts with no thread, no known connection and no wait ended; its parent's thread is
// not its own.
void ServiceWaitBound::CheckProcess() noexcept {
  stamp_.Check([this] {
    new (&establishing_) std::mutex;
    new (&mutex_) std::mutex;
    new (&wake_) std::condition_variable;
    for (Socket& socket : sockets_) socket = Socket{0, -1};
    for (EndedWait& ended : endedWaits_) ended.used = false;
    stopped_ = false;
    ended_.store(0);
  });
}

}  // namespace platform
