// The kernel objects behind handles, the handle table and the common wait.
#pragma once

#include <memory>
#include <mutex>

#include "platform/kernel.h"

namespace platform {
namespace kernel {

// Outcome of one attempt to take an object for the calling thread.
enum class Take { kNo, kYes, kAbandoned };

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Takes the object if it is signalled: an auto-reset event resets, a mutex becomes owned. Called
  // with KernelLock() held.
  virtual Take TryTake() = 0;
  // Gives back what TryTake took (its answer was taken), when a wait for all objects cannot complete
  // (mutexes).
  virtual void Untake(Take) {}
  // Whether the object is signalled, without taking it. Objects that change state without the kernel
  // lock answer true and are decided by TryTake.
  virtual bool Ready() = 0;
  // Objects whose state changes without the kernel lock are polled while waited on with others.
  virtual bool NeedsPolling() const { return false; }
  // A wait on this object alone.
  virtual DWORD WaitOne(DWORD timeout);
};

// Guards the state of events and threads; state changes call NotifyKernelWaiters under it.
std::mutex& KernelLock();
void NotifyKernelWaiters();
// Blocks until NotifyKernelWaiters or ms milliseconds; lock holds KernelLock().
void WaitKernelChange(std::unique_lock<std::mutex>& lock, uint32_t ms);

HANDLE AddHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> FindHandle(HANDLE handle);
// Handles open in the table.
size_t HandleCount();

template <class T>
std::shared_ptr<T> FindHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(FindHandle(handle));
}

// Waits for any or all of the objects; Windows results (WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i,
// WAIT_TIMEOUT).
DWORD WaitForObjects(const std::shared_ptr<KernelObject>* objects, DWORD count, bool all, DWORD timeout);

// Real-time bound of a timed wait on the current clock: with a virtual clock it is the wait grace,
// after which the clock moves to the deadline.
class WaitDeadline {
 public:
  explicit WaitDeadline(DWORD timeout);
  bool Infinite() const { return infinite_; }
  // True when the wait is over; with a virtual clock it then moves the clock to the deadline.
  bool Expired();
  // Real milliseconds to block before looking again, at most cap.
  uint32_t NextSliceMs(uint32_t cap) const;

 private:
  std::shared_ptr<Clock> clock_;
  bool infinite_;
  bool virtual_;
  uint64_t virtualDeadline_;
  uint64_t realDeadline_;
};

uint64_t RealNowMs();

}  // namespace kernel
}  // namespace platform
