// Mutexes: the threads of a process meet at a private gate (ThreadGate), and a named mutex's processes
// at its file in the object folder (ObjectFolder), by the protocol its mode picks: every user's
// (mode 0666, a null DACL) keeps its lock in the kernel (KernelKeptLock, on the shared lock file where
// the install put one in place), one user's (0600) in a shared word (SharedWordLock). A create with
// default attributes never uses a file that a user other than its own and root made: it is refused, so
// no other user's creates and removals at a name give it a second holder.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../named/kernel_kept_lock.h"
#include "kernel_object.h"
#include "kernel_text.h"
#include "../named/marker_segment.h"
#include "../named/mutex_file.h"
#include "platform/guarded_open.h"
#include "platform/object_folder.h"
#include "../named/process_ids.h"
#include "../named/shared_lock_file.h"
#include "../named/shared_object_file.h"
#include "../named/shared_word_lock.h"
#include "../named/thread_gate.h"
#include "../named/thread_holds.h"
#include "platform/paths.h"

namespace platform {
namespace kernel {
namespace {

constexpr size_t kMaxNameBytes = sizeof(MutexFileHeader::name);
constexpr size_t kMaxShmName = 255;
constexpr mode_t kObjectMode = 0600;  // default attributes: the creator's user's alone
constexpr mode_t kEveryoneMode = 0666;  // null DACL objects
// The file's layout and the way openers are counted and take the mutex belong to this prefix: a
// process of a build that does it otherwise never opens these files.
const char kObjectPrefix[] = "/tokensuite.mutex6.";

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
  uint64_t hash[2];
  NameHash(canonical, hash);
  char hex[33];
  snprintf(hex, sizeof(hex), "%016llx%016llx", static_cast<unsigned long long>(hash[0]),
           static_cast<unsigned long long>(hash[1]));
  return std::string(kObjectPrefix) + "h" + hex;
}

class MutexObject;
std::map<std::string, std::weak_ptr<MutexObject>>& Registry() {
  static auto* registry = new std::map<std::string, std::weak_ptr<MutexObject>>;
  return *registry;
}

void RenewAfterFork();

// Parts of closed mutexes that a thread of this process still owns; guarded by RegistryLock.
std::vector<void*>& KeptHolds() {
  static auto* kept = new std::vector<void*>;
  return *kept;
}

// Guards the registry of this process's named mutexes. A fork waits until no thread is inside, so that
// the child's copy of the registry is whole; no thread waits for another process inside. The child
// gives up its parent's descriptions at once (see MutexObject::Current).
std::mutex& RegistryLock() {
  static std::mutex* lock = [] {
    auto* made = new std::mutex;
    CurrentPid();  // its fork handler, which renews the ids, runs before this one in a child
    pthread_atfork([] { RegistryLock().lock(); }, [] { RegistryLock().unlock(); },
                   [] {
                     RenewAfterFork();
                     RegistryLock().unlock();
                   });
    return made;
  }();
  return *lock;
}

class MutexObject : public KernelObject {
 public:
  static std::shared_ptr<MutexObject> CreateUnnamed() {
    auto object = std::shared_ptr<MutexObject>(new MutexObject);
    object->local_.store(object->MakeLocal());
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
      auto found = Registry().find(objectName);
      if (found != Registry().end())
        if (auto object = found->second.lock()) {
          *existed = true;
          return object;
        }
    }
    bool created = false;
    std::shared_ptr<MutexObject> made = Open(objectName, canonical, create, mode, &created, error);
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
    Local* local = local_.load();
    // A mutex that a thread of this process owns stays held, with its block mapped, until the process
    // ends (it is then abandoned); what a fork's parent holds is left alone.
    const bool kept = local != nullptr && (local->process != CurrentProcessIdentity() || local->gate.Owned());
    {
      std::lock_guard<std::mutex> guard(RegistryLock());
      auto it = objectName_.empty() ? Registry().end() : Registry().find(objectName_);
      if (it != Registry().end() && it->second.expired()) Registry().erase(it);
      if (kept) KeptHolds().push_back(local);
      else if (local != nullptr && local->parent != nullptr) KeptHolds().push_back(local->parent);
    }
    file_.Close();
    if (kept) return;
    delete local;
    if (block_ != nullptr) munmap(block_, SharedWordLock::FileSize());
  }

  Take TryTake() override {
    switch (TakeFor(nullptr)) {
      case WAIT_OBJECT_0:
        return Take::kYes;
      case WAIT_ABANDONED:
        return Take::kAbandoned;
      default:
        return Take::kNo;
    }
  }

  // A take that was abandoned leaves the abandonment to the next one.
  void Untake(Take taken) override { Release(taken == Take::kAbandoned); }

  bool Ready() override { return true; }
  bool NeedsPolling() const override { return true; }

  DWORD WaitOne(DWORD timeout) override {
    if (timeout == 0) return TakeFor(nullptr);
    WaitDeadline deadline(timeout);
    return TakeFor(&deadline);
  }

  // Releases one hold of the calling thread; false when it holds none. abandoned leaves the
  // abandonment of a last hold to the next taker.
  bool Release(bool abandoned = false) {
    Local* local = Current();
    if (local == nullptr || !local->gate.OwnedBySelf()) return false;
    if (local->gate.LastHold()) {
      if (local->lock) local->lock->Give(abandoned);
      else local->abandonNext = abandoned;
      ThreadHolds::Remove(local);
    }
    local->gate.Drop();
    return true;
  }

  // Gives up the descriptions that a fork's parent holds, in the child.
  void Renew() { Current(); }

 private:
  // What belongs to one process: its gate and its lock among the processes (named mutexes).
  struct Local {
    Local* parent = nullptr;  // a fork parent's, kept as it was
    uint64_t process = 0;  // CurrentProcessIdentity() of its process
    ThreadGate gate;
    std::unique_ptr<ProcessLock> lock;
    bool abandonNext = false;  // unnamed mutexes, guarded by the gate
  };

  MutexObject() = default;

  // A thread ends holding the mutex: its process gives it back abandoned. A fork child's copy of its
  // parent's hold is the parent's. Under the registry's lock, so that a close keeps the part meanwhile.
  static void AbandonHold(void* hold) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto* local = static_cast<Local*>(hold);
    if (local->process != CurrentProcessIdentity() || !local->gate.OwnedBySelf()) return;
    if (local->lock) local->lock->Give(true);
    else local->abandonNext = true;
    local->gate.DropAll();
  }

  // Counts a first hold of the calling thread.
  static void Own(Local* local) {
    local->gate.Own();
    ThreadHolds::Add(local, AbandonHold);
  }

  static DWORD Failed(DWORD error) {
    SetLastError(error);
    return WAIT_FAILED;
  }

  DWORD TakeFor(WaitDeadline* deadline) {
    Local* local = Current();
    if (local == nullptr) return Failed(ERROR_TOO_MANY_OPEN_FILES);
    switch (local->gate.Enter(deadline)) {
      case ThreadGate::Entry::kBusy:
        return WAIT_TIMEOUT;
      case ThreadGate::Entry::kAgain:
        return WAIT_OBJECT_0;
      case ThreadGate::Entry::kAfterDeadThread:  // the process still holds it
        Own(local);
        return WAIT_ABANDONED;
      case ThreadGate::Entry::kFirst:
        break;
    }
    Take taken = local->abandonNext ? Take::kAbandoned : Take::kYes;
    local->abandonNext = false;
    if (local->lock) taken = local->lock->Acquire(deadline);
    if (taken == Take::kNo) {
      local->gate.Leave();
      return WAIT_TIMEOUT;
    }
    Own(local);
    return taken == Take::kAbandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
  }

  // This process's part; a fork child (also one made without fork handlers) makes its own, and
  // forgets its parent's (nullptr when it cannot).
  Local* Current() {
    Local* local = local_.load(std::memory_order_acquire);
    if (local != nullptr && local->process == CurrentProcessIdentity()) return local;
    Local* made = MakeLocal();
    if (made == nullptr) return nullptr;
    made->parent = local;
    if (!local_.compare_exchange_strong(local, made, std::memory_order_acq_rel)) {
      delete made;
      return local;
    }
    // The parent's part stays as it is, but for its descriptions, which a child never uses.
    if (local != nullptr && local->lock) local->lock->Forget();
    return made;
  }

  Local* MakeLocal() {
    auto local = std::make_unique<Local>();
    local->process = CurrentProcessIdentity();
    if (!objectName_.empty()) {
      int fd = file_.Reopen();
      if (fd < 0) return nullptr;
      if (block_ == nullptr) {
        const int shared = SharedLockFile::Descriptor();
        if (shared == SharedLockFile::kUnusable) {
          close(fd);
          return nullptr;
        }
        const off_t sharedByte = shared >= 0 ? SharedLockFile::ByteOf(canonical_) : -1;
        local->lock.reset(
            new KernelKeptLock(fd, made_ ? std::move(made_) : MarkerSegment::Attach(fd, canonical_), sharedByte));
      }
      else local->lock.reset(SharedWordLock::Join(block_, fd));
      if (!local->lock) return nullptr;
    }
    return local.release();
  }

  static std::shared_ptr<MutexObject> Open(const std::string& objectName, const std::string& canonical,
                                           bool create, mode_t mode, bool* created, DWORD* error) {
    auto object = std::shared_ptr<MutexObject>(new MutexObject);
    const size_t size = SharedWordLock::FileSize();
    // The maker of a file every user may open makes its marker's segment before the file has its name;
    // the maker of one user's names the owners file in it.
    SharedObjectFile::Maker maker = [&](int fd) {
      if (!MakeMutexFile(fd, canonical, size)) return false;
      if (mode == kEveryoneMode) object->made_ = MarkerSegment::Make(fd, canonical);
      return mode == kEveryoneMode || SharedWordLock::NameOwnersFile(fd);
    };
    *error = object->file_.Open(ObjectFolder() + objectName, create ? &maker : nullptr, mode, created);
    if (*error != ERROR_SUCCESS) return nullptr;
    if (!*created) object->made_.reset();
    object->objectName_ = objectName;
    object->canonical_ = canonical;
    *error = object->Attach(canonical, size, create && mode == kObjectMode);
    if (*error == ERROR_SUCCESS) object->local_.store(object->MakeLocal());
    if (*error == ERROR_SUCCESS && object->local_.load() == nullptr) *error = ERROR_TOO_MANY_OPEN_FILES;
    if (*error == ERROR_SUCCESS) return object;
    object->file_.Close();
    return nullptr;
  }

  // Checks the open file (ownOnly: the user's own or root's, whom every user trusts) and maps the
  // block of a mutex of one user.
  DWORD Attach(const std::string& canonical, size_t size, bool ownOnly) {
    struct stat st {};
    MutexKind kind = MutexKind::kOwnUser;
    if (fstat(file_.fd(), &st) != 0) return Win32ErrorFromErrno(errno);
    if (!MutexKindOf(st, &kind) || (ownOnly && st.st_uid != geteuid() && st.st_uid != 0)) return ERROR_ACCESS_DENIED;
    if (!NamesMutex(file_.fd(), canonical)) return ERROR_INVALID_HANDLE;
    if (kind == MutexKind::kEveryone) return ERROR_SUCCESS;
    if (st.st_size < static_cast<off_t>(size)) return ERROR_INVALID_HANDLE;
    // The mapping keeps a description of its own, which holds no flock of the count of openers.
    int fd = file_.Reopen();
    if (fd < 0) return ERROR_INVALID_HANDLE;
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return Win32ErrorFromErrno(errno);
    block_ = static_cast<SharedWordBlock*>(map);
    return ERROR_SUCCESS;
  }

  std::atomic<Local*> local_{nullptr};
  std::string objectName_;         // empty for an unnamed mutex
  std::string canonical_;
  SharedObjectFile file_;          // holds this process's count of openers; a fork child shares it
  SharedWordBlock* block_ = nullptr;  // a mutex of one user's
  std::unique_ptr<MarkerSegment> made_;  // the segment its maker made, until its first lock has it
};

void RenewAfterFork() {
  for (auto& entry : Registry())
    if (auto object = entry.second.lock()) object->Renew();
}

// A security descriptor with a present, null DACL opens the object to every user; any other keeps it
// to its creator's user.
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

std::string NamedMutexObjectPath(const std::string& name) {
  return kernel::ObjectFolder() + NamedMutexObjectName(name);
}

size_t NamedMutexOwnerOffset() { return kernel::KernelKeptLock::MarkerOffset(); }

int NamedMutexMarkerSegment(const std::string& name) {
  int fd = kernel::GuardedOpen(NamedMutexObjectPath(name), O_RDONLY);
  if (fd < 0) return -1;
  const int id = kernel::MarkerSegment::NamedId(fd);
  close(fd);
  return id;
}

size_t NamedMutexSegmentMarkerOffset() { return kernel::MarkerSegment::MarkerOffset(); }

size_t NamedMutexSegmentIdOffset() { return kernel::MarkerSegment::IdOffset(); }

bool RemoveNamedMutexObject(const std::string& name) { return unlink(NamedMutexObjectPath(name).c_str()) == 0; }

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
  // The handle's reference keeps the object; the cast takes none of its own.
  std::shared_ptr<platform::kernel::KernelObject> object = platform::kernel::FindHandle(hMutex);
  auto* mutex = dynamic_cast<MutexObject*>(object.get());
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
