#include "shared_word_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "byte_lock.h"

namespace platform {
namespace kernel {
namespace {

constexpr uint64_t kAbandonedFree = 1;
// A waiter looks at the owner's slot after at most this long.
constexpr uint32_t kSliceMs = 20;

// The first token: above the two values of a free word.
constexpr uint64_t kFirstToken = 2;

struct flock TokenRange(short type, uint64_t token) {
  return ByteRange(type, static_cast<off_t>(token & 0x3FFFFFFFFFFFFFFFULL));
}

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
  const uint64_t token = kFirstToken + block->drawn.fetch_add(1);
  struct flock range = TokenRange(F_WRLCK, token);
  if (fcntl(fd, F_OFD_SETLK, &range) == 0) return new SharedWordLock(block, fd, token);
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

// The owner's token is no longer locked: its process has ended (or closed the mutex while holding
// it). A token of this process names a hold it no longer knows.
bool SharedWordLock::OwnerEnded(uint64_t owner) const {
  if (owner == token_) return true;
  struct flock range = TokenRange(F_WRLCK, owner);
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
