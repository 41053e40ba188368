#include "own_handles.h"

#include <pthread.h>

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

// How many forks lie between the first process and this one; changed only in a fork child's
// handler, while every table's lock is held, and read under a table's lock.
uint64_t g_generation = 0;

}  // namespace

OwnHandles::OwnHandles() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(LockAllForFork, UnlockAllAfterFork, NewGenerationInChild); });
  std::lock_guard<std::mutex> lock(TablesMutex());
  Tables().push_back(this);
}

void OwnHandles::Add(uintptr_t value, uintptr_t context) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    auto [entry, added] = entries_.emplace(value, Entry{g_generation, context});
    if (added) return;
    if (entry->second.generation != g_generation) inherited_.fetch_sub(1);
    entry->second = Entry{g_generation, context};
  } catch (...) {
    // Unrecorded: the value passes to pcsclite as one this process made.
  }
}

void OwnHandles::Remove(uintptr_t value) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(value);
  if (found == entries_.end()) return;
  if (found->second.generation != g_generation) inherited_.fetch_sub(1);
  entries_.erase(found);
}

bool OwnHandles::Inherited(uintptr_t value) noexcept {
  if (inherited_.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(value);
  return found != entries_.end() && found->second.generation != g_generation;
}

uintptr_t OwnHandles::Context(uintptr_t value) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(value);
  return found != entries_.end() ? found->second.context : 0;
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

// Every value the child finds is its parent's.
void OwnHandles::NewGenerationInChild() {
  ++g_generation;
  for (OwnHandles* table : Tables()) table->inherited_.store(table->entries_.size());
  UnlockAllAfterFork();
}

}  // namespace platform
