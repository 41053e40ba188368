#include "kernel_kept_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/byte_lock.h"
#include "mutex_file.h"
#include "shared_lock_file.h"

namespace platform {
namespace kernel {
namespace {

constexpr off_t kLockByte = 0;
// A taker beside a helper thread tries the lock itself after at most this long.
constexpr uint32_t kSliceMs = 20;
// A helper whose wait ended while its process holds the lock through another take waits this long.
constexpr useconds_t kHelperPauseUs = 1000;

bool SetRange(int fd, short type, int command) { return SetByteLock(fd, kLockByte, type, command); }

}  // namespace

// What a taker and the helper thread that waits for it share, under lock.
struct KernelKeptLock::Waiting {
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<bool> helping{false};  // a helper waits in the kernel, on a copy of the description
  int helperFd = -1;
  bool wanted = false;  // a taker waits for the helper
  bool got = false;     // the helper took the lock for the taker
  bool held = false;    // the process holds the lock, while a helper runs
};

KernelKeptLock::KernelKeptLock(int fd, std::unique_ptr<MarkerSegment> marker, off_t sharedByte)
    : fd_(fd), sharedByte_(sharedByte), segment_(std::move(marker)), waiting_(std::make_shared<Waiting>()) {}

// A helper that still waits keeps its own copy of the description and gives back what it gets.
KernelKeptLock::~KernelKeptLock() {
  if (fd_ >= 0) close(fd_);
}

// In a fork child: the parent's helper is not there, its copy of the description is. What the
// parent's takers and helper share stays as it is, never destroyed: its threads may have been inside
// it at the fork (a condition variable with waiters never ends).
void KernelKeptLock::Forget() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (waiting_->helping.load() && waiting_->helperFd >= 0) close(waiting_->helperFd);
  waiting_->helperFd = -1;
}

size_t KernelKeptLock::MarkerOffset() { return sizeof(MutexFileHeader); }

namespace {

// What a helper thread acts on: a copy of the description, or the shared file's byte.
struct Spot {
  int fd;
  off_t sharedByte;
  bool Wait() const { return sharedByte < 0 ? SetRange(fd, F_WRLCK, F_OFD_SETLKW) : SharedLockFile::Wait(sharedByte); }
  bool TryLock() const { return sharedByte < 0 ? SetRange(fd, F_WRLCK, F_OFD_SETLK) : SharedLockFile::TryLock(sharedByte); }
  void Unlock() const {
    if (sharedByte < 0) SetRange(fd, F_UNLCK, F_OFD_SETLK);
    else SharedLockFile::Unlock(sharedByte);
  }
};

}  // namespace

bool KernelKeptLock::TryLock() { return Spot{fd_, sharedByte_}.TryLock(); }
bool KernelKeptLock::LockWithoutEnd() { return SetRange(fd_, F_WRLCK, F_OFD_SETLKW); }
void KernelKeptLock::Unlock() { Spot{fd_, sharedByte_}.Unlock(); }

// Without a helper only the gate's thread acts on the description; with one, under its lock. A wait
// without end on the shared file goes through a helper too: the process's other takes of the byte
// would end it at once.
Take KernelKeptLock::Acquire(WaitDeadline* deadline) {
  if (!waiting_->helping.load(std::memory_order_acquire)) {
    if (TryLock()) return Marked();
    if (deadline == nullptr) return Take::kNo;
    if (deadline->Infinite() && sharedByte_ < 0) return LockWithoutEnd() ? Marked() : Take::kNo;
  }
  return AcquireBesideHelper(deadline);
}

Take KernelKeptLock::AcquireBesideHelper(WaitDeadline* deadline) {
  Waiting& waiting = *waiting_;
  std::unique_lock<std::mutex> guard(waiting.lock);
  bool taken = TryLock();
  if (!taken && deadline != nullptr) {
    waiting.wanted = true;
    if (!waiting.helping.load()) StartHelper();
    while (!waiting.got && !(taken = TryLock()) && !deadline->Expired()) {
      if (!waiting.helping.load()) StartHelper();  // the last one ended on an error
      waiting.changed.wait_for(guard, std::chrono::milliseconds(deadline->NextSliceMs(kSliceMs)));
    }
    taken = taken || waiting.got;
    waiting.wanted = false;
    waiting.got = false;
  }
  if (!taken) return Take::kNo;
  waiting.held = true;
  return Marked();
}

// Waits in the kernel on a copy of the description (or on the shared file's byte); what it gets goes
// to the taker that still wants it, or back, unless the process holds the lock meanwhile through this
// take. A release of the process may give back what the wait got before the helper has the shared
// lock, so the helper takes it again, without waiting, under that lock before it counts it.
void KernelKeptLock::StartHelper() {
  const int fd = sharedByte_ < 0 ? fcntl(fd_, F_DUPFD_CLOEXEC, 0) : SharedLockFile::Descriptor();
  if (fd < 0) return;
  const Spot spot{fd, sharedByte_};
  waiting_->helperFd = sharedByte_ < 0 ? fd : -1;
  waiting_->helping.store(true);
  try {
    std::thread([waiting = waiting_, spot] {
      std::unique_lock<std::mutex> guard(waiting->lock, std::defer_lock);
      bool locked = false;
      for (bool waited = spot.Wait(); waited; waited = spot.Wait()) {
        guard.lock();
        if (waiting->held || (locked = spot.TryLock())) break;
        guard.unlock();
        if (spot.sharedByte >= 0) usleep(kHelperPauseUs);  // another take of the process has it
      }
      if (!guard.owns_lock()) guard.lock();
      if (locked && waiting->wanted) waiting->got = true;
      else if (locked) spot.Unlock();
      if (waiting->helperFd >= 0) close(waiting->helperFd);
      waiting->helperFd = -1;
      waiting->helping.store(false);
      waiting->changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    if (waiting_->helperFd >= 0) close(waiting_->helperFd);
    waiting_->helperFd = -1;
    waiting_->helping.store(false);
  }
}

void KernelKeptLock::Give(bool abandoned) {
  if (!abandoned) ClearMarker();
  if (!waiting_->helping.load(std::memory_order_acquire)) {
    waiting_->held = false;
    return Unlock();
  }
  std::lock_guard<std::mutex> guard(waiting_->lock);
  waiting_->held = false;
  Unlock();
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
