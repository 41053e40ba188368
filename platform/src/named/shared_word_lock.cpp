/*
 * A mutex is one 64-bit word in a mapped block, taken by a compare-and-swap from a free value to
 * the caller's token. Join draws that token and locks a byte for it before it hands out the lock,
 * so a token in the word whose byte is unlocked marks an owner that has ended. Acquire tries the
 * word, then sleeps on the wake counter in slices; Give frees the word first and wakes a waiter
 * after.
 */
#include "shared_word_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>

#include "platform/byte_lock.h"
#include "owners_file.h"

namespace platform {
namespace kernel {
namespace {

constexpr uint64_t kAbandonedFree = 1;
// A waiter looks at the owner's slot after at most this long.
constexpr uint32_t kSliceMs = 20;

// The first token: above the two values of a free word.
constexpr uint64_t kFirstToken = 2;

struct flock TokenRange(short type, uint64_t token) {
  // The mask keeps the low 62 bits, so the offset is never negative; token 2 gives offset 2.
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
  // Rounds up to whole pages: with 4096-byte pages, a 100-byte block would give 4195 / 4096 * 4096
  // = 4096.
  return (sizeof(SharedWordBlock) + page - 1) / page * page;
}

SharedWordLock* SharedWordLock::Join(SharedWordBlock* block, int fd) {
  int64_t fileInode = -1;
  struct stat st {};
  uint64_t device = 0, inode = 0;
  if (block->ownersInode != 0) {
    // Every opener locks its token in the owners file its maker named, or cannot open the mutex.
    if (!OwnersFile::Identity(&device, &inode) || device != block->ownersDevice || inode != block->ownersInode ||
        fstat(fd, &st) != 0) {
      close(fd);
      return nullptr;
    }
    fileInode = static_cast<int64_t>(st.st_ino);
  }
  // fetch_add returns the count before this draw, so the first opener gets token 2, the next 3; a
  // draw whose lock then fails is not given back.
  auto* lock = new SharedWordLock(block, fd, kFirstToken + block->drawn.fetch_add(1), fileInode);
  struct flock range {};
  if (lock->TokenLock(lock->token_, F_WRLCK, false, &range)) return lock;
  delete lock;
  return nullptr;
}

bool SharedWordLock::NameOwnersFile(int fd) {
  uint64_t identity[2] = {0, 0};
  if (!OwnersFile::Identity(&identity[0], &identity[1])) return true;
  return pwrite(fd, identity, sizeof(identity), static_cast<off_t>(offsetof(SharedWordBlock, ownersDevice))) ==
         static_cast<ssize_t>(sizeof(identity));
}

bool SharedWordLock::TokenLock(uint64_t token, short type, bool get, struct flock* range) const {
  if (fileInode_ >= 0) {
    *range = ByteRange(type, OwnersFile::ByteOf(static_cast<uint64_t>(fileInode_), token));
    return fcntl(OwnersFile::Descriptor(), get ? F_GETLK : F_SETLK, range) == 0;
  }
  *range = TokenRange(type, token);
  // Neither command waits. A query succeeds whether or not the byte is locked; its answer is in
  // range.
  return fcntl(fd_, get ? F_OFD_GETLK : F_OFD_SETLK, range) == 0;
}

SharedWordLock::~SharedWordLock() {
  struct flock range {};
  // Closing fd_ does not release a record lock in the owners file, so it is unlocked here.
  if (fileInode_ >= 0) TokenLock(token_, F_UNLCK, false, &range);
  Forget();
}

void SharedWordLock::Forget() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

Take SharedWordLock::TryTake() {
  uint64_t seen = 0;
  if (block_->word.compare_exchange_strong(seen, token_)) return Take::kYes;
  if (seen == kAbandonedFree && block_->word.compare_exchange_strong(seen, token_)) return Take::kAbandoned;
  // A failed swap loads the word into seen, and this swap needs that same value: of two waiters
  // that find one dead owner, one wins.
  if (seen > kAbandonedFree && OwnerEnded(seen) && block_->word.compare_exchange_strong(seen, token_))
    return Take::kAbandoned;
  return Take::kNo;
}

// The owner's token is no longer locked: its process has ended (or closed the mutex while holding
// it). A token of this process names a hold it no longer knows.
bool SharedWordLock::OwnerEnded(uint64_t owner) const {
  if (owner == token_) return true;
  struct flock range {};
  // F_UNLCK means that nothing conflicts with a write lock there; a failed query counts the owner
  // as alive.
  return TokenLock(owner, F_WRLCK, true, &range) && range.l_type == F_UNLCK;
}

Take SharedWordLock::Acquire(WaitDeadline* deadline) {
  Take taken = TryTake();
  if (taken != Take::kNo || deadline == nullptr) return taken;
  for (;;) {
    block_->waiters.fetch_add(1);
    // Read before the retry: a Give after it finds the waiter counted and moves wake, so the futex
    // does not sleep on the old value.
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
