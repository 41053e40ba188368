// Which process an object's process-wide state belongs to, so that the state is made anew on its
// first use in a child of any kind of fork (fork, _Fork, a raw clone), whether fork handlers ran or
// not. The check is two loads on the common path, with no system call and no lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "../named/process_ids.h"

namespace platform {

class ProcessStamp {
 public:
  // Stamped with the calling process.
  ProcessStamp() : owner_(kernel::CurrentProcessIdentity()) {}
  ProcessStamp(const ProcessStamp&) = delete;
  ProcessStamp& operator=(const ProcessStamp&) = delete;

  // In a process other than the stamped one, one thread runs renew() and stamps the object with it,
  // while the others wait until it has; then all go on. renew() must take no lock of the parent's
  // state: a thread of the parent may have held it at the fork.
  template <class Renew>
  void Check(Renew&& renew) {
    const uint64_t self = kernel::CurrentProcessIdentity();
    if (owner_.load(std::memory_order_acquire) == self) return;
    if (Claim(self)) {
      renew();
      owner_.store(self, std::memory_order_release);
    } else {
      AwaitRenewal(self);
    }
  }

 private:
  bool Claim(uint64_t self);
  void AwaitRenewal(uint64_t self) const;

  std::atomic<uint64_t> owner_;
  std::atomic<uint64_t> renewing_{0};  // the process whose thread renews, or did
};

}  // namespace platform
