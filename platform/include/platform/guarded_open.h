// The one way the suite opens a file in the shared object folders (objects, owners files, login
// records, the shared lock file). A close of any descriptor of a file drops the process's record locks
// on it, and other users may plant links at names there: so the file at the name is looked at first
// (an O_PATH open, whose close drops no lock, and fstat), and a descriptor that could drop a lock is
// opened only for a regular file with one link that is not the shared lock file at another name. The
// shared lock file at its own name is opened whatever links others made of it elsewhere.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {
namespace kernel {

// Opens path with flags: an access mode (O_RDONLY, O_WRONLY, O_RDWR), and O_CREAT to make a new file
// with the mode where the name holds none. The descriptor never follows a link, never blocks on what is
// at the name (a lease's break answers EWOULDBLOCK) and is closed on exec. -1 with errno: EACCES for a
// refused file, the open's own error otherwise; the caller's record locks stay as they were. A file
// the caller knows (known: its device and inode, on which the caller holds no record lock) is opened
// whatever its links.
struct FileIdentity {
  dev_t device;
  ino_t inode;
};
int GuardedOpen(const std::string& path, int flags, mode_t mode = 0, const FileIdentity* known = nullptr);

}  // namespace kernel
}  // namespace platform
