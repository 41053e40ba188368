// The contexts (or card handles) that pcsclite gave this process. A fork child inherits the values
// but not their use: pcsclite's client would answer them on the parent's connections to the
// service, and releasing them there would end them for the parent. So a value is kept with the
// process that made it, and a child neither uses nor releases its parent's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace platform {

class OwnHandles {
 public:
  OwnHandles();
  OwnHandles(const OwnHandles&) = delete;
  OwnHandles& operator=(const OwnHandles&) = delete;

  void Add(uintptr_t value) noexcept;
  void Remove(uintptr_t value) noexcept;
  // True when another process (the parent before a fork) made the value.
  bool Inherited(uintptr_t value) noexcept;

 private:
  static void LockAllForFork();
  static void UnlockAllAfterFork();

  std::mutex mutex_;
  std::unordered_map<uintptr_t, pid_t> makers_;
};

}  // namespace platform
