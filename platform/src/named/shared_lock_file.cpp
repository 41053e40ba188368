#include "shared_lock_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>

#include "byte_lock.h"
#include "mutex_file.h"
#include "platform/object_folder.h"
#include "process_ids.h"

namespace platform {
namespace kernel {
namespace {

const char kFileName[] = "/tokensuite.locks";

int OpenOnce() {
  const std::string path = ObjectFolder() + kFileName;
  struct stat named {};
  if (lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_uid != 0 ||
      (named.st_mode & 07777) != 0666)
    return SharedLockFile::kNone;
  const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat opened {};
  if (fd >= 0 && fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
    return fd;
  if (fd >= 0) close(fd);  // no lock is held on it yet
  return SharedLockFile::kUnusable;
}

// The bytes this process holds; a fork child starts with none (it holds no record lock).
struct Held {
  uint64_t process;
  std::mutex lock;
  std::set<off_t> bytes;
};

Held& HeldHere() {
  static std::atomic<Held*> current{nullptr};
  Held* held = current.load(std::memory_order_acquire);
  if (held != nullptr && held->process == CurrentProcessIdentity()) return *held;
  auto* made = new Held;
  made->process = CurrentProcessIdentity();
  if (current.compare_exchange_strong(held, made, std::memory_order_acq_rel)) return *made;  // a parent's is left
  delete made;
  return *held;
}

bool SetRange(off_t byte, short type, int command) {
  return SetByteLock(SharedLockFile::Descriptor(), byte, type, command);
}

}  // namespace

int SharedLockFile::Descriptor() {
  static const int fd = OpenOnce();
  return fd;
}

off_t SharedLockFile::ByteOf(const std::string& canonical) {
  uint64_t hash[2];
  NameHash(canonical, hash);
  return static_cast<off_t>(hash[0] & 0x3FFFFFFFFFFFFFFFULL);
}

bool SharedLockFile::TryLock(off_t byte) {
  Held& held = HeldHere();
  std::lock_guard<std::mutex> guard(held.lock);
  if (held.bytes.count(byte) != 0 || !SetRange(byte, F_WRLCK, F_SETLK)) return false;
  held.bytes.insert(byte);
  return true;
}

bool SharedLockFile::Wait(off_t byte) { return SetRange(byte, F_WRLCK, F_SETLKW); }

void SharedLockFile::Unlock(off_t byte) {
  Held& held = HeldHere();
  std::lock_guard<std::mutex> guard(held.lock);
  if (held.bytes.erase(byte) != 0) SetRange(byte, F_UNLCK, F_SETLK);
}

}  // namespace kernel
}  // namespace platform
