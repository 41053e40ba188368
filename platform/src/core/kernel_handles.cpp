#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "kernel_object.h"
#include "../named/process_ids.h"
#include "platform/fileapi.h"
#include "platform/process.h"

namespace platform {
namespace kernel {
namespace {

// The condition kernel waits wait on. A fork child makes its own and keeps the inherited one with it.
struct WaitCondition {
  std::condition_variable condition;
  WaitCondition* inherited = nullptr;
};

WaitCondition*& ConditionSlot() {
  static WaitCondition* condition = new WaitCondition;
  return condition;
}

std::condition_variable& KernelCondition() { return ConditionSlot()->condition; }

// Handle values are never given twice.
struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  uintptr_t next = 0x1000;
  std::atomic<uint64_t> closes{0};  // moved by every close, under lock
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives every static destructor
  return *table;
}

constexpr uint32_t kPollSliceMs = 2;

// The last handle a thread found, found again without the table's lock while no handle has been closed
// since (a close meanwhile is ordered after the find).
struct FoundHandle {
  uintptr_t handle = 0;
  uint64_t closes = 0;
  std::weak_ptr<KernelObject> object;
};

// The calling thread's, freed as the thread ends (the main thread's stays through exit handlers);
// nullptr when it cannot be had.
FoundHandle* ThreadsFound() {
  static const pthread_key_t* key = [] {
    auto* made = new pthread_key_t;
    if (pthread_key_create(made, [](void* found) { delete static_cast<FoundHandle*>(found); }) == 0) return made;
    delete made;
    return static_cast<pthread_key_t*>(nullptr);
  }();
  if (key == nullptr) return nullptr;
  auto* found = static_cast<FoundHandle*>(pthread_getspecific(*key));
  if (found != nullptr) return found;
  found = new (std::nothrow) FoundHandle;
  if (found != nullptr && pthread_setspecific(*key, found) != 0) {
    delete found;
    found = nullptr;
  }
  return found;
}

// Made before a fork for its child, whose fork handler allocates nothing.
WaitCondition* g_childCondition = nullptr;

// A fork leaves the kernel lock and the handle table whole: the forking thread holds both across it.
void BeforeFork() {
  if (!g_childCondition) g_childCondition = new WaitCondition;
  KernelLock().lock();
  Table().lock.lock();
}

void AfterForkInParent() {
  Table().lock.unlock();
  KernelLock().unlock();
}

// The parent's waiters stay counted in the inherited condition, and a broadcast there waits for them
// to wake: the child waits on a condition of its own. The inherited one is left as it is.
void AfterForkInChild() {
  WaitCondition* made = g_childCondition;
  g_childCondition = nullptr;
  made->inherited = ConditionSlot();
  ConditionSlot() = made;
  AfterForkInParent();
}

// At load, before any thread holds the locks. The process ids register their own handler first, as
// a registration waits for a fork that is running its handlers.
[[maybe_unused]] const bool g_forkHandlers =
    (CurrentPid(), pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0);

DWORD TryAny(const std::shared_ptr<KernelObject>* objects, DWORD count) {
  for (DWORD i = 0; i < count; ++i) {
    Take take = objects[i]->TryTake();
    if (take == Take::kYes) return WAIT_OBJECT_0 + i;
    if (take == Take::kAbandoned) return WAIT_ABANDONED_0 + i;
  }
  return WAIT_TIMEOUT;
}

DWORD TryAll(const std::shared_ptr<KernelObject>* objects, DWORD count) {
  for (DWORD i = 0; i < count; ++i)
    if (!objects[i]->NeedsPolling() && !objects[i]->Ready()) return WAIT_TIMEOUT;
  std::vector<std::pair<DWORD, Take>> taken;
  DWORD abandoned = WAIT_TIMEOUT;
  for (DWORD i = 0; i < count; ++i) {
    if (!objects[i]->NeedsPolling()) continue;
    Take take = objects[i]->TryTake();
    if (take == Take::kNo) {
      for (const auto& [j, how] : taken) objects[j]->Untake(how);
      return WAIT_TIMEOUT;
    }
    taken.emplace_back(i, take);
    if (take == Take::kAbandoned && abandoned == WAIT_TIMEOUT) abandoned = WAIT_ABANDONED_0 + i;
  }
  for (DWORD i = 0; i < count; ++i)
    if (!objects[i]->NeedsPolling()) objects[i]->TryTake();
  return abandoned == WAIT_TIMEOUT ? WAIT_OBJECT_0 : abandoned;
}

}  // namespace

uint64_t RealNowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

WaitDeadline::WaitDeadline(DWORD timeout)
    : infinite_(timeout == INFINITE), virtual_(false), virtualDeadline_(0), realDeadline_(0) {
  if (infinite_) return;
  clock_ = CurrentClock();
  virtual_ = clock_->IsVirtual();
  uint64_t real = timeout;
  if (virtual_) {
    virtualDeadline_ = clock_->TickMs() + timeout;
    if (clock_->WaitGraceMs() < real) real = clock_->WaitGraceMs();
  }
  realDeadline_ = RealNowMs() + real;
}

bool WaitDeadline::Expired() {
  if (infinite_) return false;
  if (virtual_) {
    if (clock_->TickMs() >= virtualDeadline_) return true;
    if (RealNowMs() >= realDeadline_) {
      clock_->AdvanceTo(virtualDeadline_);
      return true;
    }
    return false;
  }
  return RealNowMs() >= realDeadline_;
}

uint32_t WaitDeadline::NextSliceMs(uint32_t cap) const {
  if (infinite_) return cap;
  uint64_t now = RealNowMs();
  uint64_t left = realDeadline_ > now ? realDeadline_ - now : 0;
  if (virtual_ && left > kPollSliceMs) left = kPollSliceMs;  // other threads may move the clock
  return left < cap ? static_cast<uint32_t>(left) : cap;
}

std::mutex& KernelLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

void NotifyKernelWaiters() { KernelCondition().notify_all(); }

void WaitKernelChange(std::unique_lock<std::mutex>& lock, uint32_t ms) {
  KernelCondition().wait_for(lock, std::chrono::milliseconds(ms));
}

DWORD KernelObject::WaitOne(DWORD timeout) {
  std::shared_ptr<KernelObject> self(std::shared_ptr<KernelObject>(), this);  // non-owning
  return WaitForObjects(&self, 1, false, timeout);
}

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> FindHandle(HANDLE handle) {
  HandleTable& table = Table();
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  FoundHandle* found = ThreadsFound();
  if (found != nullptr && found->handle == value && found->closes == table.closes.load(std::memory_order_acquire))
    if (std::shared_ptr<KernelObject> object = found->object.lock()) return object;
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.objects.find(value);
  if (it == table.objects.end()) return nullptr;
  if (found != nullptr) {
    found->handle = value;
    found->closes = table.closes.load(std::memory_order_relaxed);
    found->object = it->second;
  }
  return it->second;
}

size_t HandleCount() {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return table.objects.size();
}

DWORD WaitForObjects(const std::shared_ptr<KernelObject>* objects, DWORD count, bool all, DWORD timeout) {
  bool polling = false;
  for (DWORD i = 0; i < count; ++i) polling = polling || objects[i]->NeedsPolling();
  WaitDeadline deadline(timeout);
  std::unique_lock<std::mutex> lock(KernelLock());
  for (;;) {
    DWORD result = all ? TryAll(objects, count) : TryAny(objects, count);
    if (result != WAIT_TIMEOUT) return result;
    if (timeout == 0 || deadline.Expired()) return WAIT_TIMEOUT;
    uint32_t slice = deadline.NextSliceMs(polling ? kPollSliceMs : 1000);
    KernelCondition().wait_for(lock, std::chrono::milliseconds(slice));
  }
}

}  // namespace kernel
}  // namespace platform

using platform::kernel::FindHandle;
using platform::kernel::KernelObject;

BOOL CloseHandle(HANDLE hObject) {
  int fd = platform::FileDescriptor(hObject);
  if (fd >= 0) {
    if (close(fd) != 0 && errno == EBADF) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    return TRUE;
  }
  std::shared_ptr<KernelObject> object;
  {
    auto& table = platform::kernel::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(hObject));
    if (it == table.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = std::move(it->second);
    table.objects.erase(it);
    table.closes.fetch_add(1, std::memory_order_release);
  }
  object.reset();  // the last handle ends the object outside the table lock
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  std::shared_ptr<KernelObject> object = FindHandle(hHandle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return object->WaitOne(dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<KernelObject>> objects;
  for (DWORD i = 0; i < nCount; ++i) {
    std::shared_ptr<KernelObject> object = FindHandle(lpHandles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (bWaitAll)
      for (const auto& other : objects)
        if (other == object) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
    objects.push_back(std::move(object));
  }
  return platform::kernel::WaitForObjects(objects.data(), nCount, bWaitAll != FALSE, dwMilliseconds);
}
