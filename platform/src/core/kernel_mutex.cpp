// Mutexes: a robust recursive pthread mutex, in POSIX shared memory for a named mutex (mode 0660, or
// 0666 when made with a null DACL).
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "bus_guard.h"
#include "kernel_object.h"
#include "kernel_text.h"
#include "process_ids.h"
#include "shared_object_file.h"
#include "platform/paths.h"

namespace platform {
namespace kernel {
namespace {

constexpr uint32_t kMagic = 0x544B4D58;  // "TKMX"
constexpr size_t kMaxNameBytes = 1024;
constexpr size_t kMaxShmName = 255;
constexpr mode_t kObjectMode = 0660;
constexpr mode_t kEveryoneMode = 0666;  // null DACL objects
const char kShmFolder[] = "/dev/shm";
// A wait looks at the block again after at most this long, so that it notices a block made unusable.
constexpr uint32_t kWaitSliceMs = 1000;
// Pauses between attempts while a thread of another pid namespace with this thread's id holds the
// mutex: from 1 ms, doubling up to the last.
constexpr uint32_t kForeignOwnerPauseMs = 1;
constexpr uint32_t kForeignOwnerPauseMaxMs = 64;
// The block's layout and the way openers are counted belong to this prefix: a process of a build that
// counts them otherwise never maps these blocks.
const char kObjectPrefix[] = "/tokensuite.mutex3.";

// The mutex and its owner; shared between processes for a named mutex (see SharedObjectFile for how
// its openers are counted). Another process that may write the object may write anything here: the
// fields are checked before use (see MutexObject::Usable and Intact).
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

// Guards the registry of this process's named mutexes. A fork waits until no thread is inside, so that
// the child's copy of the registry is whole; no thread waits for another process inside.
std::mutex& RegistryLock() {
  static std::mutex* lock = [] {
    auto* made = new std::mutex;
    pthread_atfork([] { RegistryLock().lock(); }, [] { RegistryLock().unlock(); }, [] { RegistryLock().unlock(); });
    return made;
  }();
  return *lock;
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
    {
      std::lock_guard<std::mutex> guard(RegistryLock());
      BusGuard::Install();
      auto found = Registry().find(objectName);
      if (found != Registry().end())
        if (auto object = found->second.lock()) {
          *existed = true;
          return object;
        }
    }
    bool created = false;
    std::shared_ptr<MutexObject> made = Map(objectName, canonical, create, mode, &created, error);
    if (!made) return nullptr;
    // Another thread of this process may have opened it meanwhile: the first in the registry serves both.
    std::shared_ptr<MutexObject> object;
    {
      std::lock_guard<std::mutex> guard(RegistryLock());
      auto& slot = Registry()[objectName];
      object = slot.lock();
      if (!object) slot = object = made;
    }
    if (created && initialOwner) object->TryTake();
    *existed = !created;
    return object;
  }

  ~MutexObject() override {
    if (!block_) return;  // never mapped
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
    file_.Close();
    {
      std::lock_guard<std::mutex> guard(RegistryLock());
      auto it = Registry().find(objectName_);
      if (it != Registry().end() && it->second.expired()) Registry().erase(it);
    }
    // A mutex owned by a thread of this process stays mapped and guarded: it is on that thread's robust
    // list. So does a block that is no longer whole, which may be.
    if (ownedHere) return;
    guard_->Release();
    munmap(block_, mapSize_);
  }

  Take TryTake() override {
    if (!Usable()) return Take::kNo;
    Take taken = Finish(pthread_mutex_trylock(&block_->mutex));
    return Lost() ? Take::kNo : taken;
  }

  // A take that was abandoned leaves the abandonment to the next one.
  void Untake(Take taken) override {
    if (taken == Take::kAbandoned && Usable() && block_->recursion == 1) block_->abandoned = 1;
    Release();
  }

  bool Ready() override { return true; }
  bool NeedsPolling() const override { return true; }

  // An uncontended take makes no system call; a wait for another holder looks at the whole block
  // before each slice.
  DWORD WaitOne(DWORD timeout) override {
    if (!Usable()) return Failed(ERROR_INVALID_HANDLE);
    int rc = pthread_mutex_trylock(&block_->mutex);
    Take taken = Finish(rc);
    if (Lost()) return Failed(ERROR_INVALID_HANDLE);
    if (taken != Take::kNo) return taken == Take::kYes ? WAIT_OBJECT_0 : WAIT_ABANDONED;
    if (rc != 0 && rc != EBUSY) return Failed(rc == EAGAIN ? ERROR_TOO_MANY_POSTS : ERROR_GEN_FAILURE);
    return timeout == 0 ? WAIT_TIMEOUT : WaitHeld(timeout);
  }

  // Releases one hold of the calling thread; false when it holds none.
  bool Release() {
    uint64_t self = CurrentThreadIdentity();
    if (!Usable() || block_->ownerThread.load() != self || block_->recursion == 0) return false;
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
    return !Lost();
  }

 private:
  MutexObject() = default;

  static DWORD Failed(DWORD error) {
    SetLastError(error);
    return WAIT_FAILED;
  }

  DWORD WaitHeld(DWORD timeout) {
    WaitDeadline deadline(timeout);
    uint32_t pauseMs = kForeignOwnerPauseMs;
    for (;;) {
      if (!Intact()) return Failed(ERROR_INVALID_HANDLE);
      int rc = LockFor(deadline.NextSliceMs(kWaitSliceMs));
      Take taken = Finish(rc);
      if (Lost()) return Failed(ERROR_INVALID_HANDLE);
      if (taken != Take::kNo) return taken == Take::kYes ? WAIT_OBJECT_0 : WAIT_ABANDONED;
      if (rc != 0 && rc != EBUSY && rc != ETIMEDOUT)
        return Failed(rc == EAGAIN ? ERROR_TOO_MANY_POSTS : ERROR_GEN_FAILURE);
      if (deadline.Expired()) return WAIT_TIMEOUT;
      // Taken at once by the robust mutex, yet owned by a thread of another pid namespace: look again.
      if (rc == 0) {
        usleep(pauseMs * 1000);
        pauseMs = std::min(pauseMs * 2, kForeignOwnerPauseMaxMs);
      }
    }
  }

  // Maps the block of an open object and checks it: its size, its fixed fields and its name.
  static MutexBlock* MapBlock(int fd, const std::string& canonical, size_t size, BusGuard** guard, DWORD* error) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<size_t>(st.st_size) < size) {
      *error = ERROR_INVALID_HANDLE;
      return nullptr;
    }
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
      *error = Win32ErrorFromErrno(errno);
      return nullptr;
    }
    auto* block = static_cast<MutexBlock*>(map);
    *guard = BusGuard::Watch(map, size);
    if (Whole(block, canonical) && !(*guard)->Lost()) return block;
    if (!(*guard)->Lost()) {
      (*guard)->Release();
      munmap(map, size);
    }
    *error = ERROR_INVALID_HANDLE;
    return nullptr;
  }

  static std::shared_ptr<MutexObject> Map(const std::string& objectName, const std::string& canonical,
                                          bool create, mode_t mode, bool* created, DWORD* error) {
    auto object = std::shared_ptr<MutexObject>(new MutexObject);
    const size_t size = BlockSize();
    // A new block is made through a mapping of its own before the object takes its name.
    SharedObjectFile::Maker maker = [&](int fd) {
      if (ftruncate(fd, static_cast<off_t>(size)) != 0) return false;
      void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (map == MAP_FAILED) return false;
      InitialiseBlock(static_cast<MutexBlock*>(map), canonical, true);
      munmap(map, size);
      return true;
    };
    *error = object->file_.Open(std::string(kShmFolder) + objectName, create ? &maker : nullptr, mode, created);
    if (*error != ERROR_SUCCESS) return nullptr;
    int fd = object->file_.Reopen();
    object->block_ = fd >= 0 ? MapBlock(fd, canonical, size, &object->guard_, error) : nullptr;
    if (fd < 0) *error = ERROR_INVALID_HANDLE;
    if (fd >= 0) close(fd);
    if (!object->block_) {
      object->file_.Close();
      return nullptr;
    }
    object->objectName_ = objectName;
    object->canonical_ = canonical;
    object->mapSize_ = size;
    object->kind_ = SharedMutexKind();
    return object;
  }

  // The fixed fields of a mapped block, as this process made or found them.
  static bool Whole(const MutexBlock* block, const std::string& canonical) {
    return block->magic.load(std::memory_order_acquire) == kMagic && block->nameLength == canonical.size() &&
           std::memcmp(block->name, canonical.data(), canonical.size()) == 0 &&
           block->mutex.__data.__kind == SharedMutexKind();
  }

  // Whether an access to the block faulted (it was cut short) and the block is now private zeros.
  bool Lost() const { return guard_ != nullptr && guard_->Lost(); }

  // The fields that a take and a release rely on, read without a system call. Another process that
  // may write the object may cut it short (the access then lands on private zero pages, see BusGuard)
  // or write over it; a change between this look and the access is caught only when it cuts.
  bool Usable() const {
    if (guard_ == nullptr) return true;
    return !guard_->Lost() && block_->magic.load(std::memory_order_acquire) == kMagic &&
           block_->mutex.__data.__kind == kind_;
  }

  // Usable, and the object still as long as the block with the block's name: at open, before a wait
  // and at close.
  bool Intact() const {
    if (objectName_.empty()) return true;
    struct stat st {};
    return Usable() && fstat(file_.fd(), &st) == 0 && st.st_size >= static_cast<off_t>(mapSize_) &&
           Whole(block_, canonical_) && !Lost();
  }

  // The thread sanitizer sees timedlock but not clocklock: its build waits its slices on the wall clock.
  int LockFor(uint32_t ms) {
#if defined(__SANITIZE_THREAD__)
    constexpr clockid_t kSliceClock = CLOCK_REALTIME;
#else
    constexpr clockid_t kSliceClock = CLOCK_MONOTONIC;
#endif
    struct timespec until {};
    clock_gettime(kSliceClock, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
#if defined(__SANITIZE_THREAD__)
    return pthread_mutex_timedlock(&block_->mutex, &until);
#else
    return pthread_mutex_clocklock(&block_->mutex, kSliceClock, &until);
#endif
  }

  // Ownership follows the platform's owner identity, not the robust mutex's thread id, which a thread
  // of another pid namespace may share: such a thread's take is given back and answered busy. A take
  // that the robust mutex counts as its first finds the mutex free: an owner identity still in the
  // block names no thread that holds it, and the take is abandoned.
  Take Finish(int rc) {
    if (rc != 0 && rc != EOWNERDEAD) return Take::kNo;
    const uint64_t self = CurrentThreadIdentity();
    const uint64_t owner = block_->ownerThread.load();
    const bool first = rc == EOWNERDEAD || block_->mutex.__data.__count == 1;
    if (!first && owner != self) {
      pthread_mutex_unlock(&block_->mutex);
      return Take::kNo;
    }
    if (rc == EOWNERDEAD) pthread_mutex_consistent(&block_->mutex);
    bool abandoned = rc == EOWNERDEAD || (first && (owner != 0 || block_->abandoned != 0));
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
  int kind_ = 0;
  SharedObjectFile file_;        // holds this process's count of openers; a fork child shares it
  BusGuard* guard_ = nullptr;    // named mutexes only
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

size_t NamedMutexOwnerOffset() { return offsetof(kernel::MutexBlock, ownerThread); }

bool RemoveNamedMutexObject(const std::string& name) { return shm_unlink(NamedMutexObjectName(name).c_str()) == 0; }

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
