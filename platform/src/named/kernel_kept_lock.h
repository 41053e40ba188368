// The lock of a named mutex that every user may open: kept by the kernel, a record lock on the byte of
// the shared lock file that its name picks (SharedLockFile), or, where the install put no such file in
// place, an open file description lock on one byte of the mutex's own file; either goes with a
// process that ends. A marker, kept
// in the file's segment (MarkerSegment), or read and written in the file itself where no segment can be
// had (never mapped), is set while the mutex is held: the next taker that finds it set learns that the
// holder ended while holding it. Whatever another user writes into the file, the most
// it can do is take and hold the mutex, or make a taker see an abandonment. A taker that must wait waits
// in the kernel's queue of the lock, which wakes it as the lock is given back: without end in its own
// thread, with a deadline through a helper thread that waits for it and gives the lock back if the
// taker no longer wants it.
#pragma once

#include <sys/types.h>

#include <memory>

#include "marker_segment.h"
#include "process_lock.h"

namespace platform {
namespace kernel {

class KernelKeptLock : public ProcessLock {
 public:
  // fd: a description of the process's own, which this keeps; marker: the file's segment, or nullptr;
  // sharedByte: the lock's byte in the shared lock file, or -1 to lock the mutex's own file.
  KernelKeptLock(int fd, std::unique_ptr<MarkerSegment> marker, off_t sharedByte);
  ~KernelKeptLock() override;
  Take Acquire(WaitDeadline* deadline) override;
  void Give(bool abandoned) override;
  void Forget() override;

  // Where the marker lies in the file, where no segment can be had.
  static size_t MarkerOffset();

 private:
  struct Waiting;
  bool TryLock();
  bool LockWithoutEnd();
  void Unlock();
  Take Marked() { return SetMarker() ? Take::kAbandoned : Take::kYes; }
  Take AcquireBesideHelper(WaitDeadline* deadline);
  void StartHelper();

  bool SetMarker();
  void ClearMarker();

  int fd_;
  off_t sharedByte_;
  std::unique_ptr<MarkerSegment> segment_;
  std::shared_ptr<Waiting> waiting_;  // shared with a helper thread
};

}  // namespace kernel
}  // namespace platform
