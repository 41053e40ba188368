// The file of one user's own in which that user's processes hold a record lock for each token they
// have of the user's mutexes (SharedWordLock): <object folder>/tokensuite.owners.<uid>, mode 0600, made
// by the user's first process. Record locks are the process's own, so no child of any kind of fork
// holds its parent's tokens, and a dead opener's go with it at once. A close of any descriptor of the
// file drops the process's locks on it, so it is opened once per process and never closed. A mutex's
// file names the owners file its maker used, so that all its openers lock in the same one.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

namespace platform {
namespace kernel {

class OwnersFile {
 public:
  // Its descriptor, or -1 where it cannot be had (the objects live in /dev/shm, which RemoveIPC
  // empties, or another user's file stands at its name).
  static int Descriptor();
  // Its device and inode; false where it cannot be had.
  static bool Identity(uint64_t* device, uint64_t* inode);
  // The byte that holds a token of the mutex whose file is the inode.
  static off_t ByteOf(uint64_t fileInode, uint64_t token);
};

}  // namespace kernel
}  // namespace platform
