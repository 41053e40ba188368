// The lock of a named mutex that one user's processes share (mode 0600; other users' processes are
// refused at open): a 64-bit word in a shared block that holds the owning process's token, taken and
// given back without a system call when nobody waits. Each process that opens the mutex draws a token
// from the block's counter, never drawn again, and holds a lock on a byte for it: a record lock in the
// user's owners file (OwnersFile) that the block names, or, where its maker had none, an open file
// description lock on the byte of the mutex's file at the token's offset (beyond its end: a lock needs
// no bytes). A waiter tells a dead owner by that lock and takes the mutex abandoned. Openers have no
// fixed count. A record lock is the process's own, so a child made by any kind of fork never keeps a
// dead parent's token alive; a description lock stays while a child has the description. Waiters sleep on a futex in bounded slices. Nothing in the block is a pointer
// or a thread id (processes of other pid namespaces share the block). The block is mapped: a block cut
// short by its own user may crash that user's processes, as any other write of that user may.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <fcntl.h>

#include "mutex_file.h"
#include "process_lock.h"

namespace platform {
namespace kernel {

struct SharedWordBlock {
  MutexFileHeader header;
  std::atomic<uint64_t> word;  // 0: free; kAbandonedFree: free, and abandoned to the next taker; a token
  std::atomic<uint32_t> wake;  // futex, moved by a release that finds waiters
  std::atomic<uint32_t> waiters;
  std::atomic<uint64_t> drawn;  // tokens drawn so far
  uint64_t ownersDevice;  // the owners file its maker used, or 0
  uint64_t ownersInode;
};

class SharedWordLock : public ProcessLock {
 public:
  // The size of the file, whole pages.
  static size_t FileSize();
  // A lock for this process on a mapped block; fd is a description of the process's own, which the
  // lock keeps. nullptr (fd closed) when the token's byte cannot be locked (the kernel's limits).
  static SharedWordLock* Join(SharedWordBlock* block, int fd);
  // Names the maker's owners file in a new mutex file (fd), where it has one.
  static bool NameOwnersFile(int fd);
  ~SharedWordLock() override;
  Take Acquire(WaitDeadline* deadline) override;
  void Give(bool abandoned) override;
  void Forget() override;

 private:
  SharedWordLock(SharedWordBlock* block, int fd, uint64_t token, int64_t fileInode)
      : block_(block), fd_(fd), token_(token), fileInode_(fileInode) {}
  Take TryTake();
  bool OwnerEnded(uint64_t owner) const;
  // The lock of a token: in the owners file, or in the mutex's file.
  bool TokenLock(uint64_t token, short type, bool get, struct flock* range) const;

  SharedWordBlock* block_;
  int fd_;  // holds the lock on this process's token
  uint64_t token_;
  int64_t fileInode_;  // the mutex file's inode where tokens are locked in the owners file, else -1
};

}  // namespace kernel
}  // namespace platform
