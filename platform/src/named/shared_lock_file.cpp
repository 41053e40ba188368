#include "shared_lock_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/byte_lock.h"
#include "mutex_file.h"
#include "platform/guarded_open.h"
#include "platform/object_folder.h"
#include "process_ids.h"

namespace platform {
namespace kernel {
namespace {

const char kFileName[] = "/tokensuite.locks";

// The file's identity, once this process has it open.
std::atomic<dev_t> g_device{0};
std::atomic<ino_t> g_inode{0};

// Root's file of the install's mode, which no object's file has and no other user may link (a link
// of another's file needs the right to read it).
bool Trusted(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == SharedLockFile::kMode;
}

int OpenOnce() {
  const int fd = GuardedOpen(SharedLockFile::Path(), O_WRONLY);
  // A plant at the name (a link, a FIFO) is refused as another user's file is.
  if (fd < 0) return errno == ENOENT || errno == EACCES ? SharedLockFile::kNone : SharedLockFile::kUnusable;
  struct stat st {};
  if (fstat(fd, &st) == 0 && Trusted(st)) {
    g_inode.store(st.st_ino);
    g_device.store(st.st_dev);
    return fd;
  }
  close(fd);  // another user's, or one that another user could have put in place: no lock is held on it
  return SharedLockFile::kNone;
}

// The bytes this process holds; a fork child starts with none (it holds no record lock). A process
// holds a few at a time, so a flat list is the quickest to search.
struct Held {
  uint64_t process;
  std::mutex lock;
  std::vector<off_t> bytes;

  bool Has(off_t byte) const { return std::find(bytes.begin(), bytes.end(), byte) != bytes.end(); }
  bool Erase(off_t byte) {
    auto it = std::find(bytes.begin(), bytes.end(), byte);
    if (it == bytes.end()) return false;
    *it = bytes.back();
    bytes.pop_back();
    return true;
  }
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

const std::string& SharedLockFile::Path() {
  static const std::string* path = new std::string(ObjectFolder() + kFileName);
  return *path;
}

bool SharedLockFile::IsOpenFile(const struct stat& st) {
  return g_device.load() == st.st_dev && g_inode.load() == st.st_ino && g_inode.load() != 0;
}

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
  if (held.Has(byte) || !SetRange(byte, F_WRLCK, F_SETLK)) return false;
  held.bytes.push_back(byte);
  return true;
}

bool SharedLockFile::Wait(off_t byte) { return SetRange(byte, F_WRLCK, F_SETLKW); }

void SharedLockFile::Unlock(off_t byte) {
  Held& held = HeldHere();
  std::lock_guard<std::mutex> guard(held.lock);
  if (held.Erase(byte)) SetRange(byte, F_UNLCK, F_SETLK);
}

}  // namespace kernel
}  // namespace platform
