// The calls in flight into a library that the process's exit tears down. A call passes the gate and
// counts until it leaves; Close refuses new calls, cancels the blocked waits it knows of and waits,
// bounded, for the calls in flight to leave. A fork waits, bounded, until every call in flight is a
// registered wait or a service wait that has waited kSettle (the other calls may hold the library's
// own locks, which the child would inherit held) and holds new calls back until it is done. In a fork
// child a gate forgets the calls of the parent's threads, which the child does not have; a child
// forked while a call was still inside at the bound finds its gate closed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

class CallGate {
 public:
  using Cancel = std::function<void(uintptr_t key)>;
  static constexpr std::chrono::milliseconds kForkBound{10000};
  // How long a fork waits for a service wait before it counts it as a wait.
  static constexpr std::chrono::milliseconds kSettle{100};
  using TimePoint = std::chrono::steady_clock::time_point;

  // fork_bound: how long a fork waits for the calls in flight that are not waits.
  explicit CallGate(std::chrono::milliseconds fork_bound = kForkBound);
  ~CallGate();
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

  // True: the call goes in and calls Leave afterwards. False: the gate is closed.
  bool Enter() noexcept;
  void Leave() noexcept;
  // A wait on `key` between Enter and Leave that Close may cancel.
  void BeginWait(uintptr_t key) noexcept;
  void EndWait(uintptr_t key) noexcept;
  // A call on `key` (its context) between Enter and Leave that may wait in the service for another
  // caller (a transaction, an exclusive connection), which the fork may hold back: past kSettle a fork
  // counts it as a wait, unless another wait or service wait on the same key is in flight (the library
  // may then hold its own lock while this call waits for that one). Key 0 never counts. Close does
  // not cancel it. EndServiceWait takes what BeginServiceWait returned.
  struct ServiceWait {
    uintptr_t key;
    TimePoint began;
    bool operator==(const ServiceWait& other) const { return key == other.key && began == other.began; }
  };
  ServiceWait BeginServiceWait(uintptr_t key) noexcept;
  void EndServiceWait(const ServiceWait& wait) noexcept;

  // Refuses new calls and waits for the calls in flight to leave, at most `bound`. Meanwhile a thread
  // of its own cancels the waits, again every few milliseconds while any is left (a cancel that comes
  // before its wait has begun finds nothing to cancel), so that a cancel that blocks in a stuck
  // service does not hold the caller. True when every call has left.
  bool Close(std::chrono::milliseconds bound, Cancel cancel) noexcept;

 private:
  void CancelWaitsUntil(std::chrono::steady_clock::time_point deadline, const Cancel& cancel);
  // Called with mutex_ held; keeps it.
  void HoldForFork(std::unique_lock<std::mutex>& lock);
  // The calls in flight that a fork still waits for at `now`; `settles` becomes the earliest time at
  // which a service wait settles, if before. Called with mutex_ held.
  long CallsToWaitFor(TimePoint now, TimePoint* settles) const;
  bool AloneOnItsKey(const ServiceWait& wait) const;
  void WaitForForkEnd();
  static void LockAllForFork();
  static void UnlockAllAfterFork();
  static void ForgetParentCallsInChild();

  const std::chrono::milliseconds forkBound_;
  std::atomic<long> inFlight_{0};
  std::atomic<bool> closed_{false};
  std::atomic<bool> forking_{false};
  bool callsLeftAtFork_ = false;      // under mutex_
  std::mutex mutex_;                  // waits_; Close's wake-ups
  std::condition_variable changed_;
  std::vector<uintptr_t> waits_;      // a key once per wait on it
  std::vector<ServiceWait> serviceWaits_;
};

}  // namespace platform
