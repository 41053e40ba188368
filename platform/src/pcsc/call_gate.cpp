#include "call_gate.h"

#include <pthread.h>

#include <algorithm>
#include <new>
#include <thread>

#include "../named/process_ids.h"

namespace platform {
namespace {

// How often Close's thread cancels the waits that are still registered.
constexpr std::chrono::milliseconds kCancelRound{20};

// Every gate, for the fork handlers; neither is ever freed.
std::mutex& GatesMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::vector<CallGate*>& Gates() {
  static auto* gates = new std::vector<CallGate*>;
  return *gates;
}

}  // namespace

CallGate::CallGate(std::chrono::milliseconds fork_bound, OwnLibrary own_library)
    : forkBound_(fork_bound), ownLibrary_(std::move(own_library)) {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(LockAllForFork, UnlockAllAfterFork, UnlockGatesInChild); });
  std::lock_guard<std::mutex> lock(GatesMutex());
  Gates().push_back(this);
}

CallGate::~CallGate() {
  std::lock_guard<std::mutex> lock(GatesMutex());
  auto& gates = Gates();
  gates.erase(std::remove(gates.begin(), gates.end(), this), gates.end());
}

// The count goes up before the gate is read, and Close (or a fork) marks the gate before it reads the
// count: either a call sees the mark, or Close (or the fork) sees the call.
bool CallGate::Enter() noexcept {
  CheckProcess(true);
  for (;;) {
    inFlight_.fetch_add(1);
    if (closed_.load()) {
      Leave();
      return false;
    }
    if (!forking_.load()) return true;
    // A fork waits for the calls in flight: this one goes in after it.
    Leave();
    WaitForForkEnd();
  }
}

void CallGate::Leave() noexcept {
  const long before = inFlight_.fetch_sub(1);
  if (forking_.load() || (before == 1 && closed_.load())) {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
  }
}

void CallGate::WaitForForkEnd() {
  try {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, forkBound_, [this] { return !forking_.load(); });
  } catch (...) {
    // Enter looks again.
  }
}

void CallGate::BeginWait(uintptr_t key) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    waits_.push_back(key);
  } catch (...) {
    // Not cancelled at exit then: Close's bound still holds.
  }
  // A fork waiting for the calls that are not waits counts this one as a wait now.
  if (forking_.load()) changed_.notify_all();
}

void CallGate::EndWait(uintptr_t key) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = std::find(waits_.begin(), waits_.end(), key);
  if (found != waits_.end()) waits_.erase(found);
}

CallGate::ServiceWait CallGate::BeginServiceWait(uintptr_t key, bool command) noexcept {
  const ServiceWait wait{key, std::chrono::steady_clock::now(), kernel::CurrentTid(), command};
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    serviceWaits_.push_back(wait);
  } catch (...) {
    // A fork waits for it as for any call then.
  }
  return wait;
}

void CallGate::EndServiceWait(const ServiceWait& wait) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = std::find(serviceWaits_.begin(), serviceWaits_.end(), wait);
  if (found != serviceWaits_.end()) serviceWaits_.erase(found);
}

void CallGate::VisitServiceWaits(TimePoint before, const std::function<void(const ServiceWait&)>& visit) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const ServiceWait& wait : serviceWaits_) {
    if (wait.began >= before) continue;
    try {
      visit(wait);
    } catch (...) {
      // The next visit tries again.
    }
  }
}

bool CallGate::Close(std::chrono::milliseconds bound, Cancel cancel) noexcept {
  CheckProcess(false);
  closed_.store(true);
  if (inFlight_.load() == 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  try {
    std::thread([this, deadline, cancel = std::move(cancel)] { CancelWaitsUntil(deadline, cancel); }).detach();
  } catch (...) {
    // No thread: the waits are not cancelled, the bound still holds.
  }
  try {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return inFlight_.load() == 0; });
  } catch (...) {
    return false;
  }
}

void CallGate::CancelWaitsUntil(std::chrono::steady_clock::time_point deadline, const Cancel& cancel) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (inFlight_.load() != 0 && std::chrono::steady_clock::now() < deadline) {
    if (!waits_.empty()) {
      const std::vector<uintptr_t> keys = waits_;
      // The cancels count as a call: a registered wait has not left yet, so Close cannot have seen
      // the count at zero, and it does not see it there while a cancel is inside the library.
      inFlight_.fetch_add(1);
      lock.unlock();
      for (uintptr_t key : keys) cancel(key);
      lock.lock();
      if (inFlight_.fetch_sub(1) == 1) changed_.notify_all();
    }
    changed_.wait_for(lock, kCancelRound, [this] { return inFlight_.load() == 0; });
  }
}

bool CallGate::AloneOnItsKey(const ServiceWait& wait) const {
  if (wait.key == 0 || std::find(waits_.begin(), waits_.end(), wait.key) != waits_.end()) return false;
  return std::count_if(serviceWaits_.begin(), serviceWaits_.end(),
                       [&](const ServiceWait& other) { return other.key == wait.key; }) == 1;
}

long CallGate::CallsToWaitFor(TimePoint now, TimePoint* settles) const {
  long waiting = static_cast<long>(waits_.size());
  for (const ServiceWait& wait : serviceWaits_) {
    if (now - wait.began < kSettle) *settles = std::min(*settles, wait.began + kSettle);
    else if (AloneOnItsKey(wait)) ++waiting;
  }
  return inFlight_.load() - waiting;
}

// Only waits may be inside when the process forks: every other call is let out first, at most for
// the bound, and new calls wait for the fork's end. A service wait may wait for a call that the fork
// holds back (the next call of a transaction's holder): once it has waited kSettle it counts as a
// wait. Meanwhile pcsclite holds that call's context lock for each ask to the service (a context that
// the child never uses) and its global lock only for the short look-up before each ask; the look-up
// also waits for the context's lock, which is why a call that shares its context with another call
// in flight does not count.
void CallGate::HoldForFork(std::unique_lock<std::mutex>& lock) {
  forking_.store(true);
  const TimePoint deadline = std::chrono::steady_clock::now() + forkBound_;
  for (;;) {
    const TimePoint now = std::chrono::steady_clock::now();
    TimePoint next = deadline;
    if (CallsToWaitFor(now, &next) <= 0) {
      callsLeftAtFork_ = false;
      return;
    }
    if (now >= deadline) {
      callsLeftAtFork_ = true;
      return;
    }
    changed_.wait_until(lock, next);
  }
}

void CallGate::LockAllForFork() {
  GatesMutex().lock();
  for (CallGate* gate : Gates()) {
    gate->CheckProcess(true);
    std::unique_lock<std::mutex> lock(gate->mutex_);
    gate->HoldForFork(lock);
    lock.release();
  }
}

void CallGate::UnlockAllAfterFork() {
  for (CallGate* gate : Gates()) {
    gate->forking_.store(false);
    gate->changed_.notify_all();
    gate->mutex_.unlock();
  }
  GatesMutex().unlock();
}

// The child runs on the forking thread alone, which is inside no call; each gate makes its state
// anew on first use.
void CallGate::UnlockGatesInChild() { GatesMutex().unlock(); }

void CallGate::CheckProcess(bool needs_library) noexcept {
  stamp_.Check([&] { RenewInChild(needs_library); });
}

// What the parent's threads left is read once, as the fork found it: the calls inside, and whether
// the fork handlers ran (the fork's mark is still set) with a call that was not a wait still inside
// at the bound. Such calls may hold the library's own locks. The parent's threads that were on the
// gate's lock or condition are not here: both are made anew, and the lists too (the old ones are
// left, as a thread may have been changing them).
void CallGate::RenewInChild(bool needs_library) noexcept {
  const bool callsInside = inFlight_.load() > 0;
  const bool handlersRan = forking_.load();
  bool closed = closed_.load();
  if (callsInside && !closed) {
    if (!ownLibrary_) closed = !handlersRan || callsLeftAtFork_;
    else closed = !needs_library || !ownLibrary_();
  }
  inFlight_.store(0);
  forking_.store(false);
  callsLeftAtFork_ = false;
  new (&mutex_) std::mutex;
  new (&changed_) std::condition_variable;
  new (&waits_) std::vector<uintptr_t>;
  new (&serviceWaits_) std::vector<ServiceWait>;
  closed_.store(closed);
}

}  // namespace platform
