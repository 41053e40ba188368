// Mutexes: a robust recursive pthread mutex, in POSIX shared memory for a named mutex (mode 0660, or
// 0666 when made with a null DACL).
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
constexpr mode_t kEveryoneMode = 0666;  // null DACL objects and the object lock
// How long a call waits for the object lock before it fails.
constexpr uint64_t kObjectLockWaitMs = 5000;
constexpr useconds_t kObjectLockPauseMaxUs = 2000;
// Pause between attempts while a thread of another pid namespace with this thread's id holds the mutex.
constexpr uint32_t kForeignOwnerPauseMs = 1;
// The block's layout and the way openers are counted belong to this prefix: a process of a build that
// counts them otherwise never maps these blocks.
const char kObjectPrefix[] = "/tokensuite.mutex2.";
const char kLockObject[] = "/tokensuite.objects.lock";

// The mutex and its owner; shared between processes for a named mutex. Every process that has it open
// holds a shared flock on the shared-memory object (see MutexObject). Another process that may write
// the object may write anything here: the fields are checked before use (see MutexObject::Intact).
struct MutexBlock {
  std::atomic<uint32_t> magic;
  uint32_t nameLength;
  char name[kMaxNameBytes];
  std::atomic<int32_t> ownerPid;
  std::atomic<uint64_t> ownerThread;  // CurrentThreadIdentity() of the owner, 0 when free
  uint32_t recursion;                 // guarded by the mutex itself
  pthread_mutex_t mutex;
  uint32_t abandoned;  // guarded by the mutex: its next first take is abandoned (a wait-all gave it back)
};

size_t BlockSize() {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (sizeof(MutexBlock) + page - 1) / page * page;
}

void InitialiseMutex(pthread_mutex_t* mutex, bool shared) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_setpshared(&attr, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
  pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

// The kind word of a shared mutex as this process makes it; another kind in a block is not ours.
int SharedMutexKind() {
  static const int kind = [] {
    pthread_mutex_t mutex;
    InitialiseMutex(&mutex, true);
    int made = mutex.__data.__kind;
    pthread_mutex_destroy(&mutex);
    return made;
  }();
  return kind;
}

void InitialiseBlock(MutexBlock* block, const std::string& name, bool shared) {
  new (&block->magic) std::atomic<uint32_t>(0);
  block->nameLength = static_cast<uint32_t>(name.size());
  std::memset(block->name, 0, sizeof(block->name));
  std::memcpy(block->name, name.data(), name.size());
  new (&block->ownerPid) std::atomic<int32_t>(0);
  new (&block->ownerThread) std::atomic<uint64_t>(0);
  block->recursion = 0;
  block->abandoned = 0;
  InitialiseMutex(&block->mutex, shared);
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
// between processes with a record lock on a shared lock object that serves every user (mode 0666). A
// record lock belongs to the process that took it: the system drops it when that process ends, and a
// fork child never holds its parent's. A fork child closes the descriptor it inherits and opens one of
// its own; a fork waits until no thread is inside the lock, so that the child's copy of the process
// mutex and the registry is whole. A lock that cannot be opened (a link or another kind of file at its
// name, no permission) or taken within kObjectLockWaitMs is the call's error.
class ObjectLock {
 public:
  ObjectLock() : guard_(ProcessLock()) {
    fd_ = LockFd(&error_);
    if (fd_ >= 0) error_ = WriteLock(fd_);
  }
  ~ObjectLock() {
    if (error_ == ERROR_SUCCESS) Unlock(fd_);
  }
  ObjectLock(const ObjectLock&) = delete;
  ObjectLock& operator=(const ObjectLock&) = delete;

  // ERROR_SUCCESS when held, else why not.
  DWORD error() const { return error_; }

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

  // shm_open refuses a link at the name. A lock made by an earlier build for its user alone is opened
  // to every user by its owner.
  static int LockFd(DWORD* error) {
    int& fd = Descriptor();
    if (fd >= 0) return fd;
    int made = shm_open(kLockObject, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kEveryoneMode);
    if (made < 0 && errno == EEXIST) made = shm_open(kLockObject, O_RDWR | O_CLOEXEC, 0);
    struct stat st {};
    if (made < 0 || fstat(made, &st) != 0) {
      *error = Win32ErrorFromErrno(errno);
      if (made >= 0) close(made);
      return -1;
    }
    if (!S_ISREG(st.st_mode) || st.st_size != 0 ||
        ((st.st_mode & 0777) != kEveryoneMode && st.st_uid == geteuid() && fchmod(made, kEveryoneMode) != 0)) {
      *error = ERROR_INVALID_HANDLE;
      close(made);
      return -1;
    }
    fd = made;
    return fd;
  }

  // A write lock on the whole file for the calling process, polled so that the wait has a bound.
  static DWORD WriteLock(int fd) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    const uint64_t deadline = RealNowMs() + kObjectLockWaitMs;
    useconds_t pause = 20;
    for (;;) {
      if (fcntl(fd, F_SETLK, &range) == 0) return ERROR_SUCCESS;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EACCES) return Win32ErrorFromErrno(errno);
      if (RealNowMs() >= deadline) return ERROR_TIMEOUT;
      usleep(pause);
      if (pause < kObjectLockPauseMaxUs) pause *= 2;
    }
  }

  static void Unlock(int fd) {
    struct flock range {};
    range.l_type = F_UNLCK;
    range.l_whence = SEEK_SET;
    while (fcntl(fd, F_SETLK, &range) != 0 && errno == EINTR) {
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
  int fd_ = -1;
  DWORD error_ = ERROR_SUCCESS;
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

  // Opens (and with create, creates with the mode) the named mutex. existed tells whether it was there
  // before.
  static std::shared_ptr<MutexObject> OpenNamed(const std::string& name, bool create, mode_t mode,
                                                bool initialOwner, bool* existed, DWORD* error) {
    std::string canonical = CanonicalName(name);
    if (canonical.size() >= kMaxNameBytes) {
      *error = ERROR_FILENAME_EXCED_RANGE;
      return nullptr;
    }
    std::string objectName = ObjectNameFor(canonical);
    ObjectLock lock;
    if (lock.error() != ERROR_SUCCESS) {
      *error = lock.error();
      return nullptr;
    }
    auto& slot = Registry()[objectName];
    if (auto object = slot.lock()) {
      *existed = true;
      return object;
    }
    bool created = false;
    auto object = Map(objectName, canonical, create, mode, &created, error);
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
    bool intact = Intact();
    bool ownedHere = !intact || (block_->ownerPid.load() == CurrentPid() && block_->recursion > 0);
    if (objectName_.empty()) {
      // An owned mutex stays: its owner may still release it.
      if (!ownedHere) {
        pthread_mutex_destroy(&block_->mutex);
        ::operator delete(block_);
      }
      return;
    }
    // Without the object lock the object stays: the next process that finds it unused removes it.
    ObjectLock lock;
    close(fd_);
    if (lock.error() == ERROR_SUCCESS) RemoveIfUnused();
    auto it = Registry().find(objectName_);
    if (it != Registry().end() && it->second.expired()) Registry().erase(it);
    // A mutex owned by a thread of this process stays mapped: it is on that thread's robust list. So
    // does a block that is no longer whole, which may be.
    if (!ownedHere) munmap(block_, mapSize_);
  }

  Take TryTake() override { return Intact() ? Finish(pthread_mutex_trylock(&block_->mutex)) : Take::kNo; }

  // A take that was abandoned leaves the abandonment to the next one.
  void Untake(Take taken) override {
    if (taken == Take::kAbandoned && Intact() && block_->recursion == 1) block_->abandoned = 1;
    Release();
  }

  bool Ready() override { return true; }
  bool NeedsPolling() const override { return true; }

  DWORD WaitOne(DWORD timeout) override {
    WaitDeadline deadline(timeout);
    for (;;) {
      if (!Intact()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
      }
      int rc = timeout == 0          ? pthread_mutex_trylock(&block_->mutex)
               : timeout == INFINITE ? pthread_mutex_lock(&block_->mutex)
                                     : LockFor(deadline.NextSliceMs(1000));
      switch (Finish(rc)) {
        case Take::kYes:
          return WAIT_OBJECT_0;
        case Take::kAbandoned:
          return WAIT_ABANDONED;
        case Take::kNo:
          break;
      }
      if (rc != 0 && rc != EBUSY && rc != ETIMEDOUT) {
        SetLastError(rc == EAGAIN ? ERROR_TOO_MANY_POSTS : ERROR_GEN_FAILURE);
        return WAIT_FAILED;
      }
      if (timeout == 0 || deadline.Expired()) return WAIT_TIMEOUT;
      // Taken at once by the robust mutex, yet owned by a thread of another pid namespace: look again.
      if (rc == 0) usleep(kForeignOwnerPauseMs * 1000);
    }
  }

  // Releases one hold of the calling thread; false when it holds none.
  bool Release() {
    uint64_t self = CurrentThreadIdentity();
    if (!Intact() || block_->ownerThread.load() != self || block_->recursion == 0) return false;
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
  static int OpenObject(const std::string& objectName, bool create, mode_t mode, bool* created, DWORD* error) {
    int failure = ENOENT;
    for (int attempt = 0; attempt < 3; ++attempt) {
      int fd = create ? shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode) : -1;
      *created = fd >= 0;
      if (*created) fchmod(fd, mode);
      else if (!create || errno == EEXIST) fd = shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC, 0);
      if (fd < 0) {
        failure = errno;
        if (create && failure == ENOENT) continue;
        break;
      }
      if (*created || OpenElsewhere(fd)) return fd;
      // Left by another user's process that ended; only that user may remove it: used as it is.
      if (shm_unlink(objectName.c_str()) != 0 && (errno == EPERM || errno == EACCES)) return fd;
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
    if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<size_t>(st.st_size) < size) {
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
    if (Whole(block, canonical)) return block;
    munmap(map, size);
    *error = ERROR_INVALID_HANDLE;
    return nullptr;
  }

  static std::shared_ptr<MutexObject> Map(const std::string& objectName, const std::string& canonical,
                                          bool create, mode_t mode, bool* created, DWORD* error) {
    int fd = OpenObject(objectName, create, mode, created, error);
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
    object->canonical_ = canonical;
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

  // The fixed fields of a mapped block, as this process made or found them.
  static bool Whole(const MutexBlock* block, const std::string& canonical) {
    return block->magic.load(std::memory_order_acquire) == kMagic && block->nameLength == canonical.size() &&
           std::memcmp(block->name, canonical.data(), canonical.size()) == 0 &&
           block->mutex.__data.__kind == SharedMutexKind();
  }

  // Whether the block may be used: another process that may write the object may have cut it short
  // (an access past its end would fault) or written over it. A change between this check and the
  // access is not caught.
  bool Intact() const {
    if (objectName_.empty()) return true;
    struct stat st {};
    return fstat(fd_, &st) == 0 && st.st_size >= static_cast<off_t>(mapSize_) && Whole(block_, canonical_);
  }

  int LockFor(uint32_t ms) {
    struct timespec until {};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    return pthread_mutex_clocklock(&block_->mutex, CLOCK_MONOTONIC, &until);
  }

  // Ownership follows the platform's owner identity, not the robust mutex's thread id, which a thread
  // of another pid namespace may share: such a thread's take is given back and answered busy.
  Take Finish(int rc) {
    if (rc != 0 && rc != EOWNERDEAD) return Take::kNo;
    const uint64_t self = CurrentThreadIdentity();
    bool first = rc == EOWNERDEAD;
    if (rc == 0) {
      uint64_t owner = block_->ownerThread.load();
      if (owner != 0 && owner != self) {
        pthread_mutex_unlock(&block_->mutex);
        return Take::kNo;
      }
      first = owner == 0;
    } else {
      pthread_mutex_consistent(&block_->mutex);
    }
    bool abandoned = rc == EOWNERDEAD || (first && block_->abandoned != 0);
    if (first) {
      block_->recursion = 0;
      block_->abandoned = 0;
    }
    block_->ownerPid.store(CurrentPid());
    block_->ownerThread.store(self);
    ++block_->recursion;
    return abandoned ? Take::kAbandoned : Take::kYes;
  }

  MutexBlock* block_ = nullptr;
  std::string objectName_;
  std::string canonical_;
  size_t mapSize_ = 0;
  int fd_ = -1;      // holds this process's shared flock; a fork child shares it
  ino_t inode_ = 0;
};

// A security descriptor with a present, null DACL opens the object to every user; any other keeps it
// to its creator's user and group.
mode_t ModeFor(const SECURITY_ATTRIBUTES* attributes) {
  if (!attributes || !attributes->lpSecurityDescriptor) return kObjectMode;
  const auto* descriptor = static_cast<const SECURITY_DESCRIPTOR*>(attributes->lpSecurityDescriptor);
  bool nullDacl = (descriptor->Control & SE_DACL_PRESENT) != 0 && descriptor->Dacl == nullptr;
  return nullDacl ? kEveryoneMode : kObjectMode;
}

HANDLE CreateMutexUtf8(const SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, const std::string* name) {
  if (!name) {
    auto object = MutexObject::CreateUnnamed();
    if (initialOwner) object->TryTake();
    HANDLE handle = AddHandle(object);
    SetLastError(ERROR_SUCCESS);
    return handle;
  }
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
  auto object = MutexObject::OpenNamed(*name, true, ModeFor(attributes), initialOwner != FALSE, &existed, &error);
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
  auto object = MutexObject::OpenNamed(name, false, kObjectMode, false, &existed, &error);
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
  return lock.error() == ERROR_SUCCESS && shm_unlink(NamedMutexObjectName(name).c_str()) == 0;
}

}  // namespace platform

using platform::kernel::MutexObject;

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName) {
  if (!lpName || !*lpName) return platform::kernel::CreateMutexUtf8(nullptr, bInitialOwner, nullptr);
  std::string name = platform::text::AnsiToUtf8(lpName);
  return platform::kernel::CreateMutexUtf8(lpMutexAttributes, bInitialOwner, &name);
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName) {
  if (!lpName || !*lpName) return platform::kernel::CreateMutexUtf8(nullptr, bInitialOwner, nullptr);
  std::string name = platform::text::Utf16ToUtf8(lpName);
  return platform::kernel::CreateMutexUtf8(lpMutexAttributes, bInitialOwner, &name);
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
