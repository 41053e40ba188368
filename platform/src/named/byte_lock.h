// A record lock (process's or open file description's, as the command says) on one byte of a file.
#pragma once

#include <errno.h>
#include <fcntl.h>

namespace platform {
namespace kernel {

inline struct flock ByteRange(short type, off_t byte) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = byte;
  range.l_len = 1;
  return range;
}

// Sets (F_WRLCK) or clears (F_UNLCK) the lock with the command (F_SETLK, F_OFD_SETLKW, ...); a wait
// that a signal cuts short goes on.
inline bool SetByteLock(int fd, off_t byte, short type, int command) {
  struct flock range = ByteRange(type, byte);
  int rc;
  while ((rc = fcntl(fd, command, &range)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

}  // namespace kernel
}  // namespace platform
