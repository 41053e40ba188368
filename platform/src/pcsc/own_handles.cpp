#include "own_handles.h"

#include <new>

namespace platform {

void OwnHandles::CheckProcess() noexcept {
  stamp_.Check([this] { RenewInChild(); });
}

// The parent's lock and entries are left as they were (a thread of the parent may have held the
// lock or been changing the map at the fork): new empty ones take their place, which allocates
// nothing, and the old entries are never freed.
void OwnHandles::RenewInChild() noexcept {
  new (&mutex_) std::mutex;
  new (&contexts_) std::unordered_map<uintptr_t, uintptr_t>;
  child_ = true;
}

void OwnHandles::Add(uintptr_t value, uintptr_t context) noexcept {
  CheckProcess();
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    contexts_[value] = context;
  } catch (...) {
    // Unrecorded: in the first process the value passes to pcsclite, which knows it; in a child
    // it is answered as the parent's.
  }
}

void OwnHandles::Remove(uintptr_t value) noexcept {
  CheckProcess();
  std::lock_guard<std::mutex> lock(mutex_);
  contexts_.erase(value);
}

bool OwnHandles::Inherited(uintptr_t value) noexcept {
  CheckProcess();
  if (!child_) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return contexts_.find(value) == contexts_.end();
}

uintptr_t OwnHandles::Context(uintptr_t value) noexcept {
  CheckProcess();
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = contexts_.find(value);
  return found != contexts_.end() ? found->second : 0;
}

}  // namespace platform
