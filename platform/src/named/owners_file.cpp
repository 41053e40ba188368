/*
 * Opens the user's owners file once per process and maps a mutex's inode and token to the byte to
 * lock in it. The static in Descriptor keeps the first result, a failure included, for the life of
 * the process.
 */
#include "owners_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/guarded_open.h"
#include "platform/object_folder.h"

namespace platform {
namespace kernel {
namespace {

int OpenOnce() {
  if (ObjectFolder() != "/run/lock") return -1;
  const std::string path = ObjectFolder() + "/tokensuite.owners." + std::to_string(geteuid());
  const int fd = GuardedOpen(path, O_RDWR | O_CREAT, 0600);
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0)
    return fd;
  if (fd >= 0) close(fd);  // no lock is held on it yet
  return -1;
}

}  // namespace

int OwnersFile::Descriptor() {
  static const int fd = OpenOnce();
  return fd;
}

bool OwnersFile::Identity(uint64_t* device, uint64_t* inode) {
  struct stat st {};
  if (Descriptor() < 0 || fstat(Descriptor(), &st) != 0) return false;
  *device = static_cast<uint64_t>(st.st_dev);
  *inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

// The inode's low 31 bits go above the token's low 32, so the offset is never negative: inode 5
// and token 7 give 0x500000007.
off_t OwnersFile::ByteOf(uint64_t fileInode, uint64_t token) {
  return static_cast<off_t>(((fileInode & 0x7FFFFFFFULL) << 32) | (token & 0xFFFFFFFFULL));
}

}  // namespace kernel
}  // namespace platform
