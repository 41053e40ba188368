// Mutexes: a robust recursive pthread mutex, in POSIX shared memory (mode 0660) for a named mutex.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "kernel_object.h"
#include "kernel_text.h"
#include "process_ids.h"
#include "platform/paths.h"

namespace platform {
namespace kernel {
namespace {

constexpr uint32_t kMagic = 0x544B4D58;  // "TKMX"
constexpr size_t kMaxNameBytes = 1024;
constexpr size_t kMaxShmName = 255;
constexpr mode_t kObjectMode = 0660;
// The block's layout and the way openers are counted belong to this prefix: a process of a build that
// counts them otherwise never maps these blocks.
const char kObjectPrefix[] = "/tokensuite.mutex2.";
const char kLockObject[] = "/tokensuite.objects.lock";

// The mutex and its owner; shared between processes for a named mutex. Every process that has it open
// holds a shared flock on the shared-memory object (see MutexObject).
struct MutexBlock {
  std::atomic<uint32_t> magic;
  uint32_t nameLength;
  char name[kMaxNameBytes];
  std::atomic<int32_t> ownerPid;
  std::atomic<uint64_t> ownerThread;  // CurrentThreadIdentity() of the owner, 0 when free
  uint32_t recursion;                 // guarded by the mutex itself
  pthread_mutex_t mutex;
};

size_t BlockSize() {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (sizeof(MutexBlock) + page - 1) / page * page;
}

void InitialiseBlock(MutexBlock* block, const std::string& name, bool shared) {
  new (&block->magic) std::atomic<uint32_t>(0);
  block->nameLength = static_cast<uint32_t>(name.size());
  std::memset(block->name, 0, sizeof(block->name));
  std::memcpy(block->name, name.data(), name.size());
  new (&block->ownerPid) std::atomic<int32_t>(0);
  new (&block->ownerThread) std::atomic<uint64_t>(0);
  block->recursion = 0;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_setpshared(&attr, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
  pthread_mutex_init(&block->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  block->magic.store(kMagic, std::memory_order_release);
}

// Escapes a name into shared-memory object characters: letters, digits, '-' and '.' stay; every other
// byte becomes '_' and two hex digits. Distinct names give distinct results.
std::string Escape(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '_';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

uint64_t Fnv1a(const std::string& text, uint64_t basis) {
  uint64_t hash = basis;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001B3ULL;
  }
  return hash;
}

// Names as the object store sees them: "Local\\" is the default namespace of this platform. A
// TOKENSUITE_OBJECT_NAMESPACE value goes in front, after a zero byte no name holds, so that processes
// with different values (test runs) never share an object.
std::string CanonicalName(const std::string& name) {
  static const char kLocal[] = "Local\\";
  std::string canonical = name.compare(0, sizeof(kLocal) - 1, kLocal) == 0 ? name.substr(sizeof(kLocal) - 1) : name;
  const char* scope = std::getenv("TOKENSUITE_OBJECT_NAMESPACE");
  if (scope == nullptr || *scope == '\0') return canonical;
  return std::string(scope) + '\0' + canonical;
}

std::string ObjectNameFor(const std::string& canonical) {
  std::string escaped = std::string(kObjectPrefix) + "n" + Escape(canonical);
  if (escaped.size() - 1 <= kMaxShmName) return escaped;
  // Long names: a 128-bit hash; the full name kept in the object tells a collision apart.
  char hex[33];
  snprintf(hex, sizeof(hex), "%016llx%016llx",
           static_cast<unsigned long long>(Fnv1a(canonical, 0xCBF29CE484222325ULL)),
           static_cast<unsigned long long>(Fnv1a(canonical, 0x84222325CBF29CE4ULL)));
  return std::string(kObjectPrefix) + "h" + hex;
}

// Serialises creation, opening and removal of named objects: between threads with a process mutex,
// between processes with a record lock on a shared lock object. A record lock belongs to the process
// that took it: the system drops it when that process ends, and a fork child never holds its parent's.
// A fork child closes the descriptor it inherits and opens one of its own; a fork waits until no
// thread is inside the lock, so that the child's copy of the process mutex and the registry is whole.
class ObjectLock {
 public:
  ObjectLock() : guard_(ProcessLock()) {
    fd_ = LockFd();
    if (fd_ >= 0) SetLock(fd_, F_WRLCK, F_SETLKW);
  }
  ~ObjectLock() {
    if (fd_ >= 0) SetLock(fd_, F_UNLCK, F_SETLK);
  }
  ObjectLock(const ObjectLock&) = delete;
  ObjectLock& operator=(const ObjectLock&) = delete;

  static std::mutex& ProcessLock() {
    static std::mutex* lock = [] {
      auto* made = new std::mutex;
      pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
      return made;
    }();
    return *lock;
  }

 private:
  // Guarded by ProcessLock(); -1 until the first use and in a fork child.
  static int& Descriptor() {
    static int fd = -1;
    return fd;
  }

  static int LockFd() {
    int& fd = Descriptor();
    if (fd >= 0) return fd;
    fd = shm_open(kLockObject, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kObjectMode);
    if (fd >= 0) fchmod(fd, kObjectMode);
    else fd = shm_open(kLockObject, O_RDWR | O_CLOEXEC, 0);
    return fd;
  }

  // The whole file, for the calling process.
  static void SetLock(int fd, short type, int command) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    while (fcntl(fd, command, &range) != 0 && errno == EINTR) {
    }
  }

  static void BeforeFork() { ProcessLock().lock(); }
  static void AfterForkInParent() { ProcessLock().unlock(); }
  static void AfterForkInChild() {
    int& fd = Descriptor();
    if (fd >= 0) close(fd);
    fd = -1;
    ProcessLock().unlock();
  }

  std::lock_guard<std::mutex> guard_;
  int fd_;
};

// Whether a process has the shared-memory object open: each one holds a shared flock on it, on a
// description of its own or one inherited over fork, which the system drops when the last process
// that has the description ends. fd is a description of the caller's that holds no lock.
bool OpenElsewhere(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
    return false;
  }
  return true;  // held, or no answer: never taken as unused
}

class MutexObject;
std::map<std::string, std::weak_ptr<MutexObject>>& Registry() {
  static auto* registry = new std::map<std::string, std::weak_ptr<MutexObject>>;
  return *registry;
}

class MutexObject : public KernelObject {
 public:
  static std::shared_ptr<MutexObject> CreateUnnamed() {
    auto object = std::shared_ptr<MutexObject>(new MutexObject);
    object->block_ = static_cast<MutexBlock*>(::operator new(sizeof(MutexBlock)));
    InitialiseBlock(object->block_, std::string(), false);
    return object;
  }

  // Opens (and with create, creates) the named mutex. existed tells whether it was there before.
  static std::shared_ptr<MutexObject> OpenNamed(const std::string& name, bool create, bool initialOwner,
                                                bool* existed, DWORD* error) {
    std::string canonical = CanonicalName(name);
    if (canonical.size() >= kMaxNameBytes) {
      *error = ERROR_FILENAME_EXCED_RANGE;
      return nullptr;
    }
    std::string objectName = ObjectNameFor(canonical);
    ObjectLock lock;
    auto& slot = Registry()[objectName];
    if (auto object = slot.lock()) {
      *existed = true;
      return object;
    }
    bool created = false;
    auto object = Map(objectName, canonical, create, &created, error);
    if (!object) {
      Registry().erase(objectName);
      return nullptr;
    }
    if (created && initialOwner) object->TryTake();
    slot = object;
    *existed = !created;
    return object;
  }

  ~MutexObject() override {
    bool ownedHere = block_->ownerPid.load() == CurrentPid() && block_->recursion > 0;
    if (objectName_.empty()) {
      // An owned mutex stays: its owner may still release it.
      if (!ownedHere) {
        pthread_mutex_destroy(&block_->mutex);
        ::operator delete(block_);
      }
      return;
    }
    ObjectLock lock;
    close(fd_);
    RemoveIfUnused();
    auto it = Registry().find(objectName_);
    if (it != Registry().end() && it->second.expired()) Registry().erase(it);
    // A mutex owned by a thread of this process stays mapped: it is on that thread's robust list.
    if (!ownedHere) munmap(block_, mapSize_);
  }

  Take TryTake() override { return Finish(pthread_mutex_trylock(&block_->mutex)); }

  void Untake() override { Release(); }

  bool Ready() override { return true; }
  bool NeedsPolling() const override { return true; }

  DWORD WaitOne(DWORD timeout) override {
    int rc;
    if (timeout == 0) {
      rc = pthread_mutex_trylock(&block_->mutex);
    } else if (timeout == INFINITE) {
      rc = pthread_mutex_lock(&block_->mutex);
    } else {
      WaitDeadline deadline(timeout);
      for (;;) {
        uint32_t slice = deadline.NextSliceMs(1000);
        struct timespec until {};
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += slice / 1000;
        until.tv_nsec += static_cast<long>(slice % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
          until.tv_sec += 1;
          until.tv_nsec -= 1000000000L;
        }
        rc = pthread_mutex_clocklock(&block_->mutex, CLOCK_MONOTONIC, &until);
        if (rc != ETIMEDOUT || deadline.Expired()) break;
      }
    }
    switch (Finish(rc)) {
      case Take::kYes:
        return WAIT_OBJECT_0;
      case Take::kAbandoned:
        return WAIT_ABANDONED;
      case Take::kNo:
        break;
    }
    if (rc == EBUSY || rc == ETIMEDOUT) return WAIT_TIMEOUT;
    SetLastError(rc == EAGAIN ? ERROR_TOO_MANY_POSTS : ERROR_GEN_FAILURE);
    return WAIT_FAILED;
  }

  // Releases one hold of the calling thread; false when it holds none.
  bool Release() {
    uint64_t self = CurrentThreadIdentity();
    if (block_->ownerThread.load() != self || block_->recursion == 0) return false;
    uint32_t recursion = --block_->recursion;
    if (recursion == 0) {
      block_->ownerThread.store(0);
      block_->ownerPid.store(0);
    }
    if (pthread_mutex_unlock(&block_->mutex) != 0) {
      block_->recursion = recursion + 1;
      block_->ownerPid.store(CurrentPid());
      block_->ownerThread.store(self);
      return false;
    }
    return true;
  }

 private:
  MutexObject() = default;

  // Opens the shared-memory object, creating it when create is set and no process has it open. An
  // object that no process has open is gone, as on Windows: it is removed and a new one takes the name,
  // never made again in place.
  static int OpenObject(const std::string& objectName, bool create, bool* created, DWORD* error) {
    int failure = ENOENT;
    for (int attempt = 0; attempt < 3; ++attempt) {
      int fd = create ? shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kObjectMode) : -1;
      *created = fd >= 0;
      if (*created) fchmod(fd, kObjectMode);
      else if (!create || errno == EEXIST) fd = shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC, 0);
      if (fd < 0) {
        failure = errno;
        if (create && failure == ENOENT) continue;
        break;
      }
      if (*created || OpenElsewhere(fd)) return fd;
      shm_unlink(objectName.c_str());
      close(fd);
      if (!create) break;
    }
    *error = Win32ErrorFromErrno(failure);
    return -1;
  }

  // A description of the object that holds this process's shared flock, apart from the mapping's:
  // a mapping that stays after the last close (see the destructor) keeps its description open.
  static int CountOpener(const std::string& objectName, ino_t inode) {
    int fd = shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC, 0);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_ino == inode && flock(fd, LOCK_SH | LOCK_NB) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
  }

  // Maps the block of an open object: a new object's block is made, an existing one's checked.
  static MutexBlock* MapBlock(int fd, const struct stat& st, bool created, const std::string& canonical,
                              size_t size, DWORD* error) {
    if (static_cast<size_t>(st.st_size) < size) {
      *error = ERROR_INVALID_HANDLE;
      return nullptr;
    }
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
      *error = Win32ErrorFromErrno(errno);
      return nullptr;
    }
    auto* block = static_cast<MutexBlock*>(map);
    if (created) {
      InitialiseBlock(block, canonical, true);
      return block;
    }
    if (block->magic.load(std::memory_order_acquire) == kMagic && block->nameLength == canonical.size() &&
        std::memcmp(block->name, canonical.data(), canonical.size()) == 0)
      return block;
    munmap(map, size);
    *error = ERROR_INVALID_HANDLE;
    return nullptr;
  }

  static std::shared_ptr<MutexObject> Map(const std::string& objectName, const std::string& canonical,
                                          bool create, bool* created, DWORD* error) {
    int fd = OpenObject(objectName, create, created, error);
    if (fd < 0) return nullptr;
    size_t size = BlockSize();
    struct stat st {};
    MutexBlock* block = nullptr;
    if ((*created && ftruncate(fd, static_cast<off_t>(size)) != 0) || fstat(fd, &st) != 0)
      *error = Win32ErrorFromErrno(errno);
    else
      block = MapBlock(fd, st, *created, canonical, size, error);
    int counted = block ? CountOpener(objectName, st.st_ino) : -1;
    if (block && counted < 0) {
      *error = ERROR_GEN_FAILURE;
      munmap(block, size);
      block = nullptr;
    }
    if (!block && *created) shm_unlink(objectName.c_str());
    close(fd);
    if (!block) return nullptr;
    auto object = std::shared_ptr<MutexObject>(new MutexObject);
    object->block_ = block;
    object->objectName_ = objectName;
    object->mapSize_ = size;
    object->fd_ = counted;
    object->inode_ = st.st_ino;
    return object;
  }

  // Called with the object lock held, after this process's description is closed.
  void RemoveIfUnused() const {
    int fd = shm_open(objectName_.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_ino == inode_ && !OpenElsewhere(fd)) shm_unlink(objectName_.c_str());
    close(fd);
  }

  Take Finish(int rc) {
    if (rc != 0 && rc != EOWNERDEAD) return Take::kNo;
    if (rc == EOWNERDEAD) {
      pthread_mutex_consistent(&block_->mutex);
      block_->recursion = 0;
    }
    block_->ownerPid.store(CurrentPid());
    block_->ownerThread.store(CurrentThreadIdentity());
    ++block_->recursion;
    return rc == 0 ? Take::kYes : Take::kAbandoned;
  }

  MutexBlock* block_ = nullptr;
  std::string objectName_;
  size_t mapSize_ = 0;
  int fd_ = -1;      // holds this process's shared flock; a fork child shares it
  ino_t inode_ = 0;
};

HANDLE CreateMutexUtf8(BOOL initialOwner, const std::string* name) {
  if (!name) {
    auto object = MutexObject::CreateUnnamed();
    if (initialOwner) object->TryTake();
    HANDLE handle = AddHandle(object);
    SetLastError(ERROR_SUCCESS);
    return handle;
  }
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
  auto object = MutexObject::OpenNamed(*name, true, initialOwner != FALSE, &existed, &error);
  if (!object) {
    SetLastError(error);
    return nullptr;
  }
  HANDLE handle = AddHandle(object);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenMutexUtf8(const std::string& name) {
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
  auto object = MutexObject::OpenNamed(name, false, false, &existed, &error);
  if (!object) {
    SetLastError(error);
    return nullptr;
  }
  return AddHandle(object);
}

}  // namespace
}  // namespace kernel

std::string NamedMutexObjectName(const std::string& name) {
  return kernel::ObjectNameFor(kernel::CanonicalName(name));
}

bool RemoveNamedMutexObject(const std::string& name) {
  kernel::ObjectLock lock;
  return shm_unlink(NamedMutexObjectName(name).c_str()) == 0;
}

}  // namespace platform

using platform::kernel::MutexObject;

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
  if (!lpName || !*lpName) return platform::kernel::CreateMutexUtf8(bInitialOwner, nullptr);
  std::string name = platform::text::AnsiToUtf8(lpName);
  return platform::kernel::CreateMutexUtf8(bInitialOwner, &name);
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
  if (!lpName || !*lpName) return platform::kernel::CreateMutexUtf8(bInitialOwner, nullptr);
  std::string name = platform::text::Utf16ToUtf8(lpName);
  return platform::kernel::CreateMutexUtf8(bInitialOwner, &name);
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR lpName) {
  if (!lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return platform::kernel::OpenMutexUtf8(platform::text::AnsiToUtf8(lpName));
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR lpName) {
  if (!lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return platform::kernel::OpenMutexUtf8(platform::text::Utf16ToUtf8(lpName));
}

BOOL ReleaseMutex(HANDLE hMutex) {
  auto mutex = platform::kernel::FindHandleAs<MutexObject>(hMutex);
  if (!mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!mutex->Release()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}
