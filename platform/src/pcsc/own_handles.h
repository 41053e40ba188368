// The contexts (or card handles) that pcsclite gave this process. A fork child inherits the values
// but not their use: pcsclite's client would answer them on the parent's connections to the
// service, and releasing them there would end them for the parent. So a value is kept with the fork
// generation that made it (the fork handlers count the generations; a pid would not tell a child in
// a pid namespace of its own from its parent), and a child neither uses nor releases its parent's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace platform {

class OwnHandles {
 public:
  OwnHandles();
  OwnHandles(const OwnHandles&) = delete;
  OwnHandles& operator=(const OwnHandles&) = delete;

  // `context`: the context a card handle was made on.
  void Add(uintptr_t value, uintptr_t context = 0) noexcept;
  void Remove(uintptr_t value) noexcept;
  // True when an earlier generation (the parent before a fork) made the value. Takes no lock while
  // the process holds no value of an earlier generation.
  bool Inherited(uintptr_t value) noexcept;
  // The context given to Add; 0 when unknown.
  uintptr_t Context(uintptr_t value) noexcept;

 private:
  static void LockAllForFork();
  static void UnlockAllAfterFork();
  static void NewGenerationInChild();

  struct Entry {
    uint64_t generation;  // the generation that made the value
    uintptr_t context;
  };
  std::mutex mutex_;
  std::unordered_map<uintptr_t, Entry> entries_;
  std::atomic<size_t> inherited_{0};  // values of an earlier generation
};

}  // namespace platform
