// Record locks on a range of a file: the process's (F_SETLK, F_GETLK, ...) or the open file
// description's (F_OFD_SETLK, F_OFD_GETLK, ...), as the command says.
#pragma once

#include <errno.h>
#include <fcntl.h>

namespace platform {
namespace kernel {

inline struct flock ByteRange(short type, off_t start, off_t length = 1) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = length;
  return range;
}

// Sets (F_WRLCK, F_RDLCK) or clears (F_UNLCK) the lock with the command (F_SETLK, F_OFD_SETLKW, ...);
// a wait that a signal cuts short goes on.
inline bool SetByteLock(int fd, off_t byte, short type, int command, off_t length = 1) {
  struct flock range = ByteRange(type, byte, length);
  int rc;
  while ((rc = fcntl(fd, command, &range)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

// Whether a lock of another owner conflicts with a lock of the probe's type (F_RDLCK sees write locks
// only) on the range, by the command (F_GETLK, F_OFD_GETLK): 1 or 0, -1 when the test fails.
inline int ByteLockHeld(int fd, off_t start, short probe, int command, off_t length = 1) {
  struct flock range = ByteRange(probe, start, length);
  if (fcntl(fd, command, &range) != 0) return -1;
  return range.l_type != F_UNLCK ? 1 : 0;
}

}  // namespace kernel
}  // namespace platform
