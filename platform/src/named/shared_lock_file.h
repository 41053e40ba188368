// The file on whose bytes the mutexes that every user may open keep their locks, where the install put
// it in place: /run/lock/tokensuite.locks (a tmpfiles entry), owned by root, mode 0622 (every user may
// open it for writing, which a write lock needs). No other user can remove or replace it (a root-owned
// file in a sticky folder), nor link it anywhere (a link of another user's file needs the right to read
// it), and no object's file has its mode: a file at the name that is not root's, not of that mode, or
// not a regular file is never used (the process then keeps each mutex's lock in its own file). So a
// mutex's lock, a byte derived from its name, stays the same whatever another user does with the
// files it owns or can write; the most another user can do is lock bytes, which takes and holds those
// mutexes (and makes each take of this file slower: the kernel looks through the file's locks). The locks are the
// process's own record locks: no child of any kind of fork has them, and they go with the process, or
// with a close of any descriptor of the file in it, so the file is opened once per process and never
// closed. Threads of a process share the process's record locks, so the process counts its own.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform {
namespace kernel {

class SharedLockFile {
 public:
  // The file's descriptor; kNone where the install did not put the file in place (or another user's
  // file stands at its name), kUnusable where it is there but cannot be opened.
  static constexpr int kNone = -1;
  static constexpr int kUnusable = -2;
  static constexpr mode_t kMode = 0622;
  static int Descriptor();
  static const std::string& Path();
  // Whether st is the file's, once this process has it open.
  static bool IsOpenFile(const struct stat& st);
  // The byte that holds the lock of the mutex of this name.
  static off_t ByteOf(const std::string& canonical);

  // Takes the byte's lock for the process, at once; false when another process, or another take of
  // this process, has it.
  static bool TryLock(off_t byte);
  // Waits in the kernel until the process could take the lock (it may have it already); false on an
  // error (a deadlock the kernel sees). The caller takes it with TryLock.
  static bool Wait(off_t byte);
  static void Unlock(off_t byte);
};

}  // namespace kernel
}  // namespace platform
