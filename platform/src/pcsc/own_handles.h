// The contexts (or card handles) that pcsclite gave this process. A fork child inherits the values
// but not their use: pcsclite's client would answer them on the parent's connections to the
// service, and releasing them there would end them for the parent. So the table belongs to the
// process that made it (a process identity kept in memory a child gets wiped, so that a child of
// _Fork or a raw clone, or one in a pid namespace of its own with its parent's pid, is told apart
// too): a child starts an empty table of its own on first use, and answers every value not in it
// as its parent's, without reading its parent's entries, which a thread of the parent may have been
// changing at the fork.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "process_stamp.h"

namespace platform {

class OwnHandles {
 public:
  OwnHandles() = default;
  OwnHandles(const OwnHandles&) = delete;
  OwnHandles& operator=(const OwnHandles&) = delete;

  // `context`: the context a card handle was made on.
  void Add(uintptr_t value, uintptr_t context = 0) noexcept;
  void Remove(uintptr_t value) noexcept;
  // True in a fork child for a value it did not make (its parent's). Takes no lock in a process
  // that no fork made after the table's start.
  bool Inherited(uintptr_t value) noexcept;
  // The context given to Add; 0 when unknown.
  uintptr_t Context(uintptr_t value) noexcept;

 private:
  void CheckProcess() noexcept;
  void RenewInChild() noexcept;

  ProcessStamp stamp_;
  bool child_ = false;  // the table was started in a fork child
  std::mutex mutex_;
  std::unordered_map<uintptr_t, uintptr_t> contexts_;  // value -> its context
};

}  // namespace platform
