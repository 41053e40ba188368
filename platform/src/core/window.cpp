// Message windows: a process-wide table of classes and windows, and one queue per thread, which
// goes with its thread's windows when the thread ends.
#include "platform/window.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "message_source.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/debug.h"
#include "platform/kernel.h"

namespace {

struct WindowRecord {
  std::string class_name;
  std::string title;
  DWORD thread;
  WNDPROC proc;
};

using platform::window::MessageSource;
using Sources = std::vector<std::shared_ptr<MessageSource>>;

struct Queue {
  ~Queue() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
  std::deque<MSG> messages;
  std::condition_variable ready;
  // With sources, a waiting thread polls them and this descriptor, which every post makes readable.
  Sources sources;
  int wake_fd = -1;

  void Wake() {
    ready.notify_all();
    if (wake_fd < 0) return;
    uint64_t one = 1;
    while (::write(wake_fd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
  }
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, WNDCLASSA> classes;
  std::map<UINT_PTR, WindowRecord> windows;
  std::map<DWORD, std::shared_ptr<Queue>> queues;
  UINT_PTR next_window = 0x10010;
  ATOM next_atom = 0xC000;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives threads that post during process exit
  return *r;
}

UINT_PTR key(HWND hwnd) { return reinterpret_cast<UINT_PTR>(hwnd); }

// The thread's queue and windows go when the thread ends, however it was started.
void EndThread(DWORD thread) {
  std::shared_ptr<Queue> queue;  // freed after the lock: its sources close descriptors
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  auto it = r.queues.find(thread);
  if (it != r.queues.end()) {
    queue = std::move(it->second);
    r.queues.erase(it);
  }
  for (auto w = r.windows.begin(); w != r.windows.end();)
    w = w->second.thread == thread ? r.windows.erase(w) : std::next(w);
}

// A thread's queue ends through a thread-specific key, not a thread_local with a destructor: that
// registers through the loader's lock, and a thread's first message call may come while a library's
// destructor, which holds that lock, waits for the thread. The key stays for the process.
pthread_key_t g_queue_key;
bool g_queue_key_made = false;

void EndThreadOfKey(void* thread) { EndThread(static_cast<DWORD>(reinterpret_cast<uintptr_t>(thread))); }

__attribute__((constructor)) void MakeQueueKey() {
  g_queue_key_made = pthread_key_create(&g_queue_key, EndThreadOfKey) == 0;
}

// The calling thread's queue, made on its first use.
std::shared_ptr<Queue> own_queue(Registry& r) {
  const DWORD self = GetCurrentThreadId();
  auto& queue = r.queues[self];
  if (!queue) {
    queue = std::make_shared<Queue>();
    if (g_queue_key_made) pthread_setspecific(g_queue_key, reinterpret_cast<void*>(static_cast<uintptr_t>(self)));
  }
  return queue;
}

// A thread's queue; null when that thread never made one or has ended.
std::shared_ptr<Queue> queue_of(Registry& r, DWORD thread) {
  auto it = r.queues.find(thread);
  return it == r.queues.end() ? nullptr : it->second;
}

bool matches(const MSG& msg, HWND hwnd, UINT low, UINT high) {
  if (hwnd != nullptr && msg.hwnd != hwnd) return false;
  if (low == 0 && high == 0) return true;
  return msg.message >= low && msg.message <= high;
}

BOOL post(Registry& r, DWORD thread, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  MSG msg{};
  msg.hwnd = hwnd;
  msg.message = message;
  msg.wParam = wparam;
  msg.lParam = lparam;
  msg.time = GetTickCount();
  // The caller's own queue is made by the post, as by any message call.
  auto queue = thread == GetCurrentThreadId() ? own_queue(r) : queue_of(r, thread);
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  queue->messages.push_back(msg);
  queue->Wake();
  return TRUE;
}

// Takes the first matching message of the caller's queue; false when there is none.
bool take(Queue& queue, MSG* out, HWND hwnd, UINT low, UINT high, bool remove) {
  for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
    // WM_QUIT is delivered whatever the filter.
    if (it->message != WM_QUIT && !matches(*it, hwnd, low, high)) continue;
    if (out) *out = *it;
    if (remove) queue.messages.erase(it);
    return true;
  }
  return false;
}

// Waits until the wake descriptor or a source is readable (timeout_ms < 0: without limit), then
// pumps the readable sources. Called without the table's lock.
void PumpSources(int wake_fd, const Sources& sources, int timeout_ms) {
  std::vector<pollfd> fds;
  fds.push_back({wake_fd, POLLIN, 0});
  for (const auto& source : sources) fds.push_back({source->fd(), POLLIN, 0});
  int ready = ::poll(fds.data(), fds.size(), timeout_ms);
  if (ready <= 0) return;  // EINTR and time-outs: the caller looks again
  if (fds[0].revents) {
    uint64_t count = 0;
    while (::read(wake_fd, &count, sizeof(count)) < 0 && errno == EINTR) {
    }
  }
  for (size_t i = 0; i < sources.size(); ++i)
    if (fds[i + 1].revents) sources[i]->Pump();
}

// The same for the queue's sources, with the table's lock held on entry and on return.
void PumpUnlocked(std::unique_lock<std::mutex>& lock, Queue& queue, int timeout_ms) {
  if (queue.sources.empty()) return;
  Sources sources = queue.sources;
  const int wake_fd = queue.wake_fd;
  lock.unlock();
  PumpSources(wake_fd, sources, timeout_ms);
  lock.lock();
}

}  // namespace

namespace platform {
namespace window {

void AttachMessageSource(DWORD thread, std::shared_ptr<MessageSource> source) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  auto queue = queue_of(r, thread);
  if (!queue) return;  // the thread has ended
  if (queue->wake_fd < 0) queue->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  queue->sources.push_back(std::move(source));
  queue->Wake();  // a thread already waiting starts watching the source
}

void DetachMessageSource(DWORD thread, const MessageSource* source) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  auto queue = queue_of(r, thread);
  if (!queue) return;
  auto& list = queue->sources;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& s) { return s.get() == source; }), list.end());
  queue->Wake();
}

size_t QueueCount() {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  return r.queues.size();
}

size_t ClassCount() {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  return r.classes.size();
}

size_t WindowCount() {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  return r.windows.size();
}

}  // namespace window
}  // namespace platform

ATOM RegisterClassA(const WNDCLASSA* cls) {
  if (cls == nullptr || cls->lpszClassName == nullptr || cls->lpszClassName[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  if (r.classes.count(cls->lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  r.classes[cls->lpszClassName] = *cls;
  return r.next_atom++;
}

BOOL UnregisterClassA(LPCSTR name, HINSTANCE) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  if (name == nullptr || r.classes.erase(name) == 0) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  return TRUE;
}

HWND CreateWindowExA(DWORD, LPCSTR class_name, LPCSTR title, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
                     LPVOID) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  auto cls = class_name ? r.classes.find(class_name) : r.classes.end();
  if (cls == r.classes.end()) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  UINT_PTR id = r.next_window;
  r.next_window += 2;
  r.windows[id] = WindowRecord{class_name, title ? title : "", GetCurrentThreadId(), cls->second.lpfnWndProc};
  own_queue(r);
  return reinterpret_cast<HWND>(id);
}

BOOL ShowWindow(HWND, int) { return FALSE; }

BOOL UpdateWindow(HWND hwnd) { return IsWindow(hwnd); }

BOOL IsWindow(HWND hwnd) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  return r.windows.count(key(hwnd)) ? TRUE : FALSE;
}

BOOL DestroyWindow(HWND hwnd) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  auto it = r.windows.find(key(hwnd));
  if (it == r.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (it->second.thread != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  auto queue = own_queue(r);
  for (auto m = queue->messages.begin(); m != queue->messages.end();)
    m = m->hwnd == hwnd ? queue->messages.erase(m) : ++m;
  r.windows.erase(it);
  return TRUE;
}

HWND FindWindowA(LPCSTR class_name, LPCSTR title) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  for (const auto& entry : r.windows) {
    if (class_name && entry.second.class_name != class_name) continue;
    if (title && entry.second.title != title) continue;
    return reinterpret_cast<HWND>(entry.first);
  }
  return nullptr;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD process) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  auto it = r.windows.find(key(hwnd));
  if (it == r.windows.end()) return 0;
  if (process) *process = GetCurrentProcessId();
  return it->second.thread;
}

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  if (hwnd == nullptr) return post(r, GetCurrentThreadId(), nullptr, message, wparam, lparam);
  auto it = r.windows.find(key(hwnd));
  if (it == r.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return post(r, it->second.thread, hwnd, message, wparam, lparam);
}

BOOL PostThreadMessageA(DWORD thread, UINT message, WPARAM wparam, LPARAM lparam) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  return post(r, thread, nullptr, message, wparam, lparam);
}

void PostQuitMessage(int code) { PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, static_cast<WPARAM>(code), 0); }

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT low, UINT high) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  Registry& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  DWORD self = GetCurrentThreadId();
  auto queue = own_queue(r);
  for (;;) {
    if (hwnd != nullptr) {
      auto it = r.windows.find(key(hwnd));
      if (it == r.windows.end() || it->second.thread != self) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
      }
    }
    // What the sources hold comes first, as sent messages come before posted ones.
    PumpUnlocked(lock, *queue, 0);
    if (take(*queue, msg, hwnd, low, high, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    if (queue->sources.empty()) {
      queue->ready.wait(lock);
    } else {
      PumpUnlocked(lock, *queue, -1);
    }
  }
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT low, UINT high, UINT remove) {
  Registry& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  auto queue = own_queue(r);
  PumpUnlocked(lock, *queue, 0);
  return take(*queue, msg, hwnd, low, high, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) { return 0; }

LRESULT DispatchMessageA(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == nullptr) return 0;
  WNDPROC proc = nullptr;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.windows.find(key(msg->hwnd));
    if (it != r.windows.end()) proc = it->second.proc;
  }
  return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  WNDPROC proc = nullptr;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.windows.find(key(hwnd));
    if (it == r.windows.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (it->second.thread != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    proc = it->second.proc;
  }
  return proc ? proc(hwnd, message, wparam, lparam) : 0;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

int MessageBoxW(HWND, LPCWSTR lpText, LPCWSTR lpCaption, UINT) {
  try {
    std::u16string line = u"MessageBox [";
    line += lpCaption ? lpCaption : u"Error";
    line += u"] ";
    if (lpText) line += lpText;
    OutputDebugStringW(line.c_str());
  } catch (...) {
  }
  return IDOK;
}

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  try {
    std::u16string text = lpText ? platform::MultiByteToWide(CP_ACP, lpText) : std::u16string();
    std::u16string caption = lpCaption ? platform::MultiByteToWide(CP_ACP, lpCaption) : std::u16string();
    return MessageBoxW(hWnd, lpText ? text.c_str() : nullptr, lpCaption ? caption.c_str() : nullptr, uType);
  } catch (...) {
    return IDOK;
  }
}
