// A file in the object folder (see ObjectFolder) that processes open by name and that goes with its last opener, as a named kernel
// object does. Each opener holds a shared flock on a description of its own; whoever finds no other
// opener removes the file while it holds the exclusive flock; a new file is made whole before it takes
// its name (an unnamed file, linked in). So only a process that may open the file can delay or remove
// it, and nothing else in the folder plays a part.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/types.h"

namespace platform {
namespace kernel {

class SharedObjectFile {
 public:
  // Writes the content of a new file through a descriptor open for reading and writing.
  using Maker = std::function<bool(int fd)>;

  SharedObjectFile() = default;
  SharedObjectFile(const SharedObjectFile&) = delete;
  SharedObjectFile& operator=(const SharedObjectFile&) = delete;
  ~SharedObjectFile() { Close(); }

  // Opens the file at path, or with a maker makes it (mode, whatever the umask) when there is none;
  // created tells which. A file that no process has open is gone: it is removed, and made anew with a
  // maker. Waits for another process's removal at most a few seconds (ERROR_TIMEOUT).
  DWORD Open(const std::string& path, const Maker* maker, mode_t mode, bool* created);
  // A new description of the open file, which holds no lock; -1 when it cannot be had.
  int Reopen() const;
  // Drops this process's flock (a fork child's copy keeps it), and removes the file when no other
  // process has it open.
  void Close();

  int fd() const { return fd_; }

 private:
  enum class Step { kDone, kBusy, kGone, kRetry, kFailed };
  Step Share(int fd);
  Step Make(const Maker& maker, mode_t mode, int* fd);
  bool Named() const;

  std::string path_;
  int fd_ = -1;  // holds the shared flock
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int error_ = 0;  // errno of a failed step
};

}  // namespace kernel
}  // namespace platform
