#include "own_handles.h"

#include <pthread.h>
#include <unistd.h>

#include <vector>

namespace platform {
namespace {

// Every table, for the fork handlers; neither is ever freed.
std::mutex& TablesMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::vector<OwnHandles*>& Tables() {
  static auto* tables = new std::vector<OwnHandles*>;
  return *tables;
}

}  // namespace

OwnHandles::OwnHandles() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(LockAllForFork, UnlockAllAfterFork, UnlockAllAfterFork); });
  std::lock_guard<std::mutex> lock(TablesMutex());
  Tables().push_back(this);
}

void OwnHandles::Add(uintptr_t value) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    makers_[value] = getpid();
  } catch (...) {
    // Unrecorded: the value passes to pcsclite as one this process made.
  }
}

void OwnHandles::Remove(uintptr_t value) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  makers_.erase(value);
}

bool OwnHandles::Inherited(uintptr_t value) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = makers_.find(value);
  return found != makers_.end() && found->second != getpid();
}

// The tables are whole in the child: no thread is inside one when the process forks.
void OwnHandles::LockAllForFork() {
  TablesMutex().lock();
  for (OwnHandles* table : Tables()) table->mutex_.lock();
}

void OwnHandles::UnlockAllAfterFork() {
  for (OwnHandles* table : Tables()) table->mutex_.unlock();
  TablesMutex().unlock();
}

}  // namespace platform
