#include "kernel_kept_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "mutex_file.h"

namespace platform {
namespace kernel {
namespace {

constexpr off_t kLockByte = 0;
// Pauses between attempts while another process holds the lock: from the first, doubling up to the last.
constexpr useconds_t kPauseFirstUs = 50;
constexpr useconds_t kPauseMaxUs = 4000;

struct flock Range(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = kLockByte;
  range.l_len = 1;
  return range;
}

}  // namespace

KernelKeptLock::~KernelKeptLock() { Forget(); }

void KernelKeptLock::Forget() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

size_t KernelKeptLock::MarkerOffset() { return sizeof(MutexFileHeader); }

bool KernelKeptLock::TryLock() {
  struct flock range = Range(F_WRLCK);
  return fcntl(fd_, F_OFD_SETLK, &range) == 0;
}

Take KernelKeptLock::Acquire(WaitDeadline* deadline) {
  useconds_t pause = kPauseFirstUs;
  while (!TryLock()) {
    if (deadline == nullptr || deadline->Expired()) return Take::kNo;
    uint32_t sliceMs = deadline->NextSliceMs(kPauseMaxUs / 1000);
    usleep(std::min<useconds_t>(pause, std::max<useconds_t>(sliceMs * 1000, kPauseFirstUs)));
    pause = std::min(pause * 2, kPauseMaxUs);
  }
  return SetMarker() ? Take::kAbandoned : Take::kYes;
}

void KernelKeptLock::Give(bool abandoned) {
  if (!abandoned) ClearMarker();
  struct flock range = Range(F_UNLCK);
  fcntl(fd_, F_OFD_SETLK, &range);
}

// A marker in the file that cannot be read or written (the file cut, its folder full) tells nothing.
bool KernelKeptLock::SetMarker() {
  if (segment_) return segment_->Set();
  char marker = 0;
  bool set = pread(fd_, &marker, 1, static_cast<off_t>(MarkerOffset())) == 1 && marker != 0;
  const char held = 1;
  (void)!pwrite(fd_, &held, 1, static_cast<off_t>(MarkerOffset()));
  return set;
}

void KernelKeptLock::ClearMarker() {
  if (segment_) return segment_->Clear();
  const char free = 0;
  (void)!pwrite(fd_, &free, 1, static_cast<off_t>(MarkerOffset()));
}

}  // namespace kernel
}  // namespace platform
