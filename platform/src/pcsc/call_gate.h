// The calls in flight into a library that the process's exit tears down. A call passes the gate and
// counts until it leaves; Close refuses new calls, cancels the blocked waits it knows of and waits,
// bounded, for the calls in flight to leave. A fork waits, bounded, until every call in flight is a
// registered wait or a service wait that has waited kSettle (the other calls may hold the library's
// own locks, which the child would inherit held) and holds new calls back until it is done. In a fork
// child of any kind (fork handlers or none: _Fork, a raw clone), on its first use, a gate forgets the
// calls of the parent's threads, which the child does not have. A child whose parent had calls inside
// at the fork, waits included, uses a library of its own where the gate's owner can give it one, and
// finds its gate closed where it cannot; without an owner's library the child's gate is closed only
// when a call that is not a wait was still inside at the bound, or when no fork handler ran.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "process_stamp.h"

namespace platform {

class CallGate {
 public:
  using Cancel = std::function<void(uintptr_t key)>;
  static constexpr std::chrono::milliseconds kForkBound{10000};
  // How long a fork waits for a service wait before it counts it as a wait.
  static constexpr std::chrono::milliseconds kSettle{100};
  using TimePoint = std::chrono::steady_clock::time_point;

  // Makes a fork child use a library of its own instead of the one it inherited; false when it
  // cannot. It runs in the child before its first call, on one thread.
  using OwnLibrary = std::function<bool()>;

  // fork_bound: how long a fork waits for the calls in flight that are not waits.
  explicit CallGate(std::chrono::milliseconds fork_bound = kForkBound, OwnLibrary own_library = {});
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
  // `command`: the call may also wait for the card's answer to a command, however long the card takes.
  struct ServiceWait {
    uintptr_t key;
    TimePoint began;
    int32_t tid;  // the calling thread
    bool command;
    bool operator==(const ServiceWait& other) const {
      return key == other.key && began == other.began && tid == other.tid;
    }
  };
  ServiceWait BeginServiceWait(uintptr_t key, bool command = false) noexcept;
  void EndServiceWait(const ServiceWait& wait) noexcept;
  // Runs `visit` on each service wait in flight that began before `before`, under the gate's lock:
  // a wait it is given does not end until `visit` returns.
  void VisitServiceWaits(TimePoint before, const std::function<void(const ServiceWait&)>& visit) noexcept;

  // Refuses new calls and waits for the calls in flight to leave, at most `bound`. Meanwhile a thread
  // of its own cancels the waits, again every few milliseconds while any is left (a cancel that comes
  // before its wait has begun finds nothing to cancel), so that a cancel that blocks in a stuck
  // service does not hold the caller. True when every call has left.
  bool Close(std::chrono::milliseconds bound, Cancel cancel) noexcept;

  // True while a fork holds new calls back.
  bool HoldsForFork() const noexcept { return forking_.load(); }

 private:
  void CancelWaitsUntil(std::chrono::steady_clock::time_point deadline, const Cancel& cancel);
  // Called with mutex_ held; keeps it.
  void HoldForFork(std::unique_lock<std::mutex>& lock);
  // The calls in flight that a fork still waits for at `now`; `settles` becomes the earliest time at
  // which a service wait settles, if before. Called with mutex_ held.
  long CallsToWaitFor(TimePoint now, TimePoint* settles) const;
  bool AloneOnItsKey(const ServiceWait& wait) const;
  void WaitForForkEnd();
  // Makes the process's state anew in a fork child. `needs_library`: the child goes on calling.
  void CheckProcess(bool needs_library) noexcept;
  void RenewInChild(bool needs_library) noexcept;
  static void LockAllForFork();
  static void UnlockAllAfterFork();
  static void UnlockGatesInChild();

  const std::chrono::milliseconds forkBound_;
  const OwnLibrary ownLibrary_;
  ProcessStamp stamp_;
  std::atomic<long> inFlight_{0};
  std::atomic<bool> closed_{false};
  std::atomic<bool> forking_{false};
  bool callsLeftAtFork_ = false;      // under mutex_; read in the child
  std::mutex mutex_;                  // waits_; Close's wake-ups
  std::condition_variable changed_;
  std::vector<uintptr_t> waits_;      // a key once per wait on it
  std::vector<ServiceWait> serviceWaits_;
};

}  // namespace platform
