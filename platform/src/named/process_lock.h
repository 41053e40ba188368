// How one process takes a named mutex from the other processes; the threads of the process meet
// before it (ThreadGate), so one thread at a time asks.
#pragma once

#include "../core/kernel_object.h"

namespace platform {
namespace kernel {

class ProcessLock {
 public:
  virtual ~ProcessLock() = default;
  // kYes, kAbandoned (its last holder ended while holding it, or gave it back so), or kNo once the
  // deadline has passed (without one: at once).
  virtual Take Acquire(WaitDeadline* deadline) = 0;
  // Gives it back; abandoned leaves the abandonment to the next taker.
  virtual void Give(bool abandoned) = 0;
  // Closes the process's description without giving anything back (a fork child's copy of its
  // parent's lock, which the parent still holds).
  virtual void Forget() = 0;
};

}  // namespace kernel
}  // namespace platform
