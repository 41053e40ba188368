#include "shared_object_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "../core/kernel_object.h"
#include "platform/guarded_open.h"
#include "platform/paths.h"

namespace platform {
namespace kernel {
namespace {

// How long an open waits for other processes' removals and creations of the same name.
constexpr uint64_t kWaitMs = 5000;
constexpr useconds_t kPauseMaxUs = 2000;

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Gives an unnamed file the name; fails with EEXIST when the name is taken.
bool LinkUnnamed(int fd, const std::string& path) {
  char self[64];
  std::snprintf(self, sizeof(self), "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT) return false;
  return linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;  // no /proc: needs the right to
}

}  // namespace

DWORD SharedObjectFile::Open(const std::string& path, const Maker* maker, mode_t mode, bool* created) {
  Close();
  path_ = path;
  *created = false;
  const uint64_t deadline = RealNowMs() + kWaitMs;
  useconds_t pause = 20;
  for (;;) {
    error_ = 0;
    // Never waits on what another user plants at the name: a lease's break answers EWOULDBLOCK at once.
    int fd = GuardedOpen(path_, O_RDWR);
    const bool making = fd < 0 && errno == ENOENT && maker != nullptr;
    Step step = Step::kFailed;
    if (fd >= 0)
      step = Share(fd);
    else if (making)
      step = Make(*maker, mode, &fd);
    else if (errno == EWOULDBLOCK)
      step = Step::kBusy;  // another user's lease on its file, until the kernel breaks it
    else
      error_ = errno;
    if (step == Step::kDone) {
      fd_ = fd;
      *created = making;
      return ERROR_SUCCESS;
    }
    if (fd >= 0) close(fd);
    if (step == Step::kFailed) return error_ == 0 ? ERROR_INVALID_HANDLE : Win32ErrorFromErrno(error_);
    if (step == Step::kGone && maker == nullptr) return Win32ErrorFromErrno(ENOENT);
    if (RealNowMs() >= deadline) return ERROR_TIMEOUT;
    if (step == Step::kBusy) {
      usleep(pause);
      pause = std::min<useconds_t>(pause * 2, kPauseMaxUs);
    }
  }
}

// Takes the shared flock on fd, a description of the file at the name.
SharedObjectFile::Step SharedObjectFile::Share(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error_ = errno;
    return Step::kFailed;
  }
  if (!S_ISREG(st.st_mode)) return Step::kFailed;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // No process has it open. Only its owner removes it from the sticky folder: another user's file
    // is used as it is.
    if (!Named()) return Step::kRetry;
    if (unlink(path_.c_str()) == 0) return Step::kGone;
    if (errno != EPERM && errno != EACCES) return Step::kRetry;
  } else if (errno != EWOULDBLOCK) {
    error_ = errno;
    return Step::kFailed;
  }
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      error_ = errno;
      return Step::kFailed;
    }
    return Step::kBusy;  // being removed, or looked at by an opener
  }
  return Named() ? Step::kDone : Step::kRetry;
}

// Makes the file unnamed, links it in, and takes the shared flock on a description of its own.
SharedObjectFile::Step SharedObjectFile::Make(const Maker& maker, mode_t mode, int* fd) {
  int unnamed = open(FolderOf(path_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (unnamed < 0) {
    error_ = errno;
    return Step::kFailed;
  }
  // The unnamed description's flock counts this process until the named one holds its own.
  bool made = fchmod(unnamed, mode) == 0 && maker(unnamed) && flock(unnamed, LOCK_SH) == 0;
  struct stat st {};
  if (!made || fstat(unnamed, &st) != 0 || !LinkUnnamed(unnamed, path_)) {
    error_ = errno;
    close(unnamed);
    return made && error_ == EEXIST ? Step::kRetry : Step::kFailed;
  }
  *fd = GuardedOpen(path_, O_RDWR);
  Step step = *fd >= 0 ? Share(*fd) : errno == EWOULDBLOCK ? Step::kBusy : Step::kRetry;
  if (step == Step::kDone && (device_ != st.st_dev || inode_ != st.st_ino)) step = Step::kRetry;
  close(unnamed);
  return step;
}

bool SharedObjectFile::Named() const {
  struct stat st {};
  return lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

int SharedObjectFile::Reopen() const {
  char self[64];
  std::snprintf(self, sizeof(self), "/proc/self/fd/%d", fd_);
  int fd = fd_ >= 0 ? open(self, O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

void SharedObjectFile::Close() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  // Its own file, whatever links another user made of it elsewhere (no record lock is held on it).
  const FileIdentity own{device_, inode_};
  int fd = GuardedOpen(path_, O_RDONLY, 0, &own);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_ && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      Named())
    unlink(path_.c_str());
  close(fd);
}

}  // namespace kernel
}  // namespace platform
