#include "shared_word_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "process_ids.h"

namespace platform {
namespace kernel {
namespace {

constexpr uint64_t kAbandonedFree = 1;
// A waiter looks at the owner's slot after at most this long.
constexpr uint32_t kSliceMs = 20;

struct flock SlotRange(short type, uint32_t slot) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(slot);
  range.l_len = 1;
  return range;
}

uint32_t SlotOf(uint64_t token) { return static_cast<uint32_t>(token >> 32) - 1; }

void FutexWait(std::atomic<uint32_t>* word, uint32_t expected, uint32_t ms) {
  struct timespec relative {};
  relative.tv_sec = ms / 1000;
  relative.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, expected, &relative, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

}  // namespace

size_t SharedWordLock::FileSize() {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (sizeof(SharedWordBlock) + page - 1) / page * page;
}

SharedWordLock* SharedWordLock::Join(SharedWordBlock* block, int fd) {
  const uint32_t first = static_cast<uint32_t>(CurrentPid()) % SharedWordBlock::kSlots;
  for (uint32_t i = 0; i < SharedWordBlock::kSlots; ++i) {
    uint32_t slot = (first + i) % SharedWordBlock::kSlots;
    struct flock range = SlotRange(F_WRLCK, slot);
    if (fcntl(fd, F_OFD_SETLK, &range) != 0) continue;
    uint32_t generation = block->generation[slot].fetch_add(1) + 1;
    if (generation == 0) generation = block->generation[slot].fetch_add(1) + 1;
    return new SharedWordLock(block, fd, (static_cast<uint64_t>(slot + 1) << 32) | generation);
  }
  close(fd);
  return nullptr;
}

SharedWordLock::~SharedWordLock() { Forget(); }

void SharedWordLock::Forget() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

Take SharedWordLock::TryTake() {
  uint64_t seen = 0;
  if (block_->word.compare_exchange_strong(seen, token_)) return Take::kYes;
  if (seen == kAbandonedFree && block_->word.compare_exchange_strong(seen, token_)) return Take::kAbandoned;
  if (seen > kAbandonedFree && OwnerEnded(seen) && block_->word.compare_exchange_strong(seen, token_))
    return Take::kAbandoned;
  return Take::kNo;
}

// The owner's slot is no longer locked, or locked for a later generation: its process has ended (or
// closed the mutex while holding it). A token of this process names a hold it no longer knows.
bool SharedWordLock::OwnerEnded(uint64_t owner) const {
  if (owner == token_) return true;
  uint32_t slot = SlotOf(owner);
  if (slot >= SharedWordBlock::kSlots) return true;
  if (block_->generation[slot].load() != static_cast<uint32_t>(owner)) return true;
  struct flock range = SlotRange(F_WRLCK, slot);
  if (fcntl(fd_, F_OFD_GETLK, &range) != 0) return false;
  return range.l_type == F_UNLCK;
}

Take SharedWordLock::Acquire(WaitDeadline* deadline) {
  Take taken = TryTake();
  if (taken != Take::kNo || deadline == nullptr) return taken;
  for (;;) {
    block_->waiters.fetch_add(1);
    uint32_t wake = block_->wake.load();
    taken = TryTake();
    if (taken == Take::kNo && !deadline->Expired()) FutexWait(&block_->wake, wake, deadline->NextSliceMs(kSliceMs));
    block_->waiters.fetch_sub(1);
    if (taken != Take::kNo) return taken;
    if (deadline->Expired()) return TryTake();
  }
}

void SharedWordLock::Give(bool abandoned) {
  uint64_t mine = token_;
  block_->word.compare_exchange_strong(mine, abandoned ? kAbandonedFree : 0);
  if (block_->waiters.load() == 0) return;
  block_->wake.fetch_add(1);
  FutexWake(&block_->wake);
}

}  // namespace kernel
}  // namespace platform
