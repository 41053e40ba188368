#include "platform/guarded_open.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "shared_lock_file.h"

namespace platform {
namespace kernel {
namespace {

constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// How often a create looks again when the file at the name goes between its make and its look.
constexpr int kCreateTries = 8;

// Whether the file looked at may be opened at its name.
bool Admitted(const struct stat& st, const std::string& path, const FileIdentity* known) {
  if (!S_ISREG(st.st_mode)) return false;
  if (path == SharedLockFile::Path()) return true;
  const bool isKnown = known != nullptr && known->device == st.st_dev && known->inode == st.st_ino;
  return (st.st_nlink == 1 || isKnown) && !SharedLockFile::IsOpenFile(st);
}

// Opens the file that the look holds, never the one at the name now. Without /proc nothing is opened.
int OpenLooked(int looked, int access) {
  char self[64];
  std::snprintf(self, sizeof(self), "/proc/self/fd/%d", looked);
  const int fd = open(self, access | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) errno = EACCES;
  return fd;
}

// -1 with errno ENOENT when no file is at the name.
int OpenAtName(const std::string& path, int access, const FileIdentity* known) {
  const int looked = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (looked < 0) return -1;
  struct stat st {};
  int fd = -1;
  int error = EACCES;
  if (fstat(looked, &st) != 0) error = errno;
  else if (st.st_nlink == 0) error = ENOENT;  // removed meanwhile
  else if (Admitted(st, path, known) && (fd = OpenLooked(looked, access)) < 0) error = errno;
  close(looked);  // an O_PATH description holds no lock
  if (fd < 0) errno = error;
  return fd;
}

}  // namespace

int GuardedOpen(const std::string& path, int flags, mode_t mode, const FileIdentity* known) {
  const int access = flags & O_ACCMODE;
  if ((flags & O_CREAT) == 0) return OpenAtName(path, access, known);
  for (int tried = 0; tried < kCreateTries; ++tried) {
    // A file this open makes is new: no process holds a lock on it.
    const int made = open(path.c_str(), access | O_CREAT | O_EXCL | kOpenFlags, mode);
    if (made >= 0 || errno != EEXIST) return made;
    const int fd = OpenAtName(path, access, known);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace kernel
}  // namespace platform
