#include "process_stamp.h"

#include <sched.h>

namespace platform {

// A child may find the mark of its parent's own renewal (a fork during it): any other process's
// mark is free to take.
bool ProcessStamp::Claim(uint64_t self) {
  uint64_t seen = renewing_.load(std::memory_order_acquire);
  return seen != self && renewing_.compare_exchange_strong(seen, self, std::memory_order_acq_rel);
}

void ProcessStamp::AwaitRenewal(uint64_t self) const {
  while (owner_.load(std::memory_order_acquire) != self) sched_yield();
}

}  // namespace platform
