// The part of a mutex that belongs to one process: which of its threads owns it and how often. A
// private robust recursive mutex lets one thread at a time past; a thread that ends while it owns the
// gate leaves it abandoned to the next one.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace platform {
namespace kernel {

class WaitDeadline;

class ThreadGate {
 public:
  enum class Entry { kBusy, kFirst, kAgain, kAfterDeadThread };

  ThreadGate();
  ThreadGate(const ThreadGate&) = delete;
  ThreadGate& operator=(const ThreadGate&) = delete;
  ~ThreadGate();

  // Enters for the calling thread: at once without a deadline, else until it expires (kBusy).
  // kAgain: the caller owns the mutex already (counted). kAfterDeadThread: the owning thread ended.
  Entry Enter(WaitDeadline* deadline);
  // Leaves an entry that did not become a hold (the process lock was not taken).
  void Leave();
  // Counts a first hold for the calling thread.
  void Own() {
    owner_.store(Self(), std::memory_order_relaxed);
    recursion_ = 1;
  }
  // Whether the calling thread owns the mutex.
  bool OwnedBySelf() const { return owner_.load(std::memory_order_relaxed) == Self(); }
  // Whether a thread of this process owns it.
  bool Owned() const { return owner_.load(std::memory_order_relaxed) != 0; }
  // Whether the owning thread holds it once (its release gives back the process lock first).
  bool LastHold() const { return recursion_ == 1; }
  // Drops one hold of the owning thread.
  void Drop();
  // Drops every hold of the owning thread, which is ending: the next entry is a first one.
  void DropAll();

 private:
  static uint64_t Self();
  int LockFor(uint32_t ms);

  pthread_mutex_t mutex_;
  std::atomic<uint64_t> owner_{0};
  uint32_t recursion_ = 0;  // guarded by mutex_
};

}  // namespace kernel
}  // namespace platform
