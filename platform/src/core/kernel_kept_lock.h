// The lock of a named mutex that every user may open: kept by the kernel, an open file description
// lock on one byte of the file, which goes with the description of a process that ends. A marker byte,
// read and written (never mapped), is set while the mutex is held: the next taker that finds it set
// learns that the holder ended while holding it. Whatever another user writes into the file, the most
// it can do is take and hold the mutex, or make a taker see an abandonment.
#pragma once

#include "process_lock.h"

namespace platform {
namespace kernel {

class KernelKeptLock : public ProcessLock {
 public:
  // fd: a description of the process's own, which this keeps.
  explicit KernelKeptLock(int fd) : fd_(fd) {}
  ~KernelKeptLock() override;
  Take Acquire(WaitDeadline* deadline) override;
  void Give(bool abandoned) override;
  void Forget() override;

  // Where the marker lies in the file.
  static size_t MarkerOffset();

 private:
  bool TryLock();

  int fd_;
};

}  // namespace kernel
}  // namespace platform
