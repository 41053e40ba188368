/*
 * Picks the folder of the objects' files once per process: /run/lock where it is root's sticky
 * directory open to everyone, else /dev/shm.
 */
#include "platform/object_folder.h"

#include <sys/stat.h>

namespace platform {
namespace kernel {
namespace {

// lstat does not follow a symbolic link, so one at the path fails the test.
bool SharedSticky(const char* path) {
  struct stat st {};
  return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0 &&
         (st.st_mode & 0777) == 0777;
}

}  // namespace

const std::string& ObjectFolder() {
  static const std::string* folder = new std::string(SharedSticky("/run/lock") ? "/run/lock" : "/dev/shm");
  return *folder;
}

}  // namespace kernel
}  // namespace platform
