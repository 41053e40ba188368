/*
 * An event is a flag under the kernel lock: setting it wakes the waiting threads, and the wait
 * loop takes it through TryTake. Named events sit in a process-wide map of weak references, so a
 * name alone does not keep its event alive. The A and W creates both turn names into UTF-8 first
 * and so share that map.
 */
#include <pthread.h>

#include <map>
#include <string>

#include "kernel_object.h"
#include "kernel_text.h"

namespace platform {
namespace kernel {
namespace {

class EventObject : public KernelObject {
 public:
  EventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

  // The wait loop calls this with KernelLock() held. Clearing an auto-reset event here lets one
  // wait through per set: of three waiters woken, the first takes it and the other two find it
  // clear and wait on.
  Take TryTake() override {
    if (!signalled_) return Take::kNo;
    if (!manualReset_) signalled_ = false;
    return Take::kYes;
  }
  bool Ready() override { return signalled_; }

  void Set() {
    std::lock_guard<std::mutex> guard(KernelLock());
    signalled_ = true;
    NotifyKernelWaiters();
  }
  void Reset() {
    std::lock_guard<std::mutex> guard(KernelLock());
    signalled_ = false;
  }

 private:
  const bool manualReset_;
  bool signalled_;  // guarded by KernelLock()
};

// Named events of this process.
struct EventNames {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<EventObject>> events;
};

EventNames& Names() {
  static EventNames* names = new EventNames;
  return *names;
}

// The forking thread holds the names' lock across a fork, so that a child's copy is whole.
void BeforeFork() { Names().lock.lock(); }
void AfterFork() { Names().lock.unlock(); }

[[maybe_unused]] const bool g_forkHandlers = pthread_atfork(BeforeFork, AfterFork, AfterFork) == 0;

HANDLE CreateEventUtf8(BOOL manualReset, BOOL initialState, const std::string* name) {
  std::shared_ptr<EventObject> event;
  bool existed = false;
  if (name) {
    EventNames& names = Names();
    std::lock_guard<std::mutex> guard(names.lock);
    // A new name gives an empty slot and a name whose event has ended an expired one; lock()
    // answers null for both, and a fresh event fills the slot. A live event keeps its own reset
    // kind and state, whatever this call asks for.
    std::weak_ptr<EventObject>& slot = names.events[*name];
    event = slot.lock();
    existed = event != nullptr;
    if (!event) {
      event = std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
      slot = event;
    }
  } else {
    event = std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
  }
  HANDLE handle = AddHandle(event);
  // Set on success too, since the handle alone does not tell a new event from an existing one.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace
}  // namespace kernel
}  // namespace platform

using platform::kernel::EventObject;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  if (!lpName || !*lpName) return platform::kernel::CreateEventUtf8(bManualReset, bInitialState, nullptr);
  std::string name = platform::text::AnsiToUtf8(lpName);
  return platform::kernel::CreateEventUtf8(bManualReset, bInitialState, &name);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  // An empty name counts as none, so two such creates give separate events.
  if (!lpName || !*lpName) return platform::kernel::CreateEventUtf8(bManualReset, bInitialState, nullptr);
  std::string name = platform::text::Utf16ToUtf8(lpName);
  return platform::kernel::CreateEventUtf8(bManualReset, bInitialState, &name);
}

BOOL SetEvent(HANDLE hEvent) {
  auto event = platform::kernel::FindHandleAs<EventObject>(hEvent);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
  auto event = platform::kernel::FindHandleAs<EventObject>(hEvent);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->Reset();
  return TRUE;
}
