// Message windows: a thread's queue and windows end with the thread, on threads of either kind.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/window.h"
#include "testing/wait/InChild.h"
#include "testing/wait/WaitUntil.h"

namespace {

using platform::window::ClassCount;
using platform::window::QueueCount;
using platform::window::WindowCount;

constexpr int kThreads = 20;
constexpr UINT kProbe = WM_USER + 7;

// What one thread made: its id, its class and its window.
struct Made {
  DWORD thread = 0;
  std::string class_name;
  HWND window = nullptr;
};

// Makes the thread's queue, a class named after the thread and a window of it; a tidy thread
// destroys the window and unregisters the class before it ends.
void MakeAndEnd(Made* made, bool tidy) {
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  made->thread = GetCurrentThreadId();
  made->class_name = "window_test_" + std::to_string(made->thread);
  WNDCLASSA cls{};
  cls.lpfnWndProc = DefWindowProcA;
  cls.lpszClassName = made->class_name.c_str();
  if (RegisterClassA(&cls) == 0) return;
  made->window = CreateWindowExA(0, cls.lpszClassName, "w", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (!tidy) return;
  DestroyWindow(made->window);
  UnregisterClassA(cls.lpszClassName, nullptr);
}

struct Work {
  Made* made;
  bool tidy;
};

DWORD WINAPI PlatformThreadMain(LPVOID parameter) {
  auto* work = static_cast<Work*>(parameter);
  MakeAndEnd(work->made, work->tidy);
  return 0;
}

void RunOnStdThread(Made* made, bool tidy) { std::thread(MakeAndEnd, made, tidy).join(); }

void RunOnPlatformThread(Made* made, bool tidy) {
  Work work{made, tidy};
  HANDLE thread = CreateThread(nullptr, 0, PlatformThreadMain, &work, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
}

struct Case {
  const char* name;
  void (*run)(Made*, bool);
  bool tidy;
};

const Case kCases[] = {
    {"std::thread, window left", RunOnStdThread, false},
    {"std::thread, window destroyed", RunOnStdThread, true},
    {"CreateThread, window left", RunOnPlatformThread, false},
    {"CreateThread, window destroyed", RunOnPlatformThread, true},
};

TEST(WindowThreads, QueuesAndWindowsEndWithTheirThread) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const size_t queues = QueueCount(), classes = ClassCount(), windows = WindowCount();
    std::vector<Made> made(kThreads);
    for (Made& m : made) c.run(&m, c.tidy);
    for (const Made& m : made) ASSERT_NE(m.window, nullptr);
    // A thread started through CreateThread is signalled before its thread-local state ends.
    EXPECT_TRUE(testwait::WaitUntil([&] { return QueueCount() == queues && WindowCount() == windows; }))
        << QueueCount() - queues << " queues and " << WindowCount() - windows << " windows outlived their threads";
    EXPECT_EQ(ClassCount(), classes + (c.tidy ? 0 : kThreads));  // classes belong to the process
    for (const Made& m : made) {
      // Posts to an ended thread or to its window fail, and make no queue.
      SetLastError(0);
      EXPECT_FALSE(PostThreadMessageA(m.thread, kProbe, 0, 0));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
      EXPECT_FALSE(PostMessageA(m.window, kProbe, 0, 0));
      EXPECT_FALSE(IsWindow(m.window));
      EXPECT_EQ(UnregisterClassA(m.class_name.c_str(), nullptr), c.tidy ? FALSE : TRUE);
    }
    EXPECT_EQ(QueueCount(), queues);
    EXPECT_EQ(ClassCount(), classes);
  }
}

TEST(WindowThreads, ThreadMessagesNeedTheThreadsQueue) {
  std::atomic<DWORD> id{0};
  std::atomic<bool> make_queue{false}, has_queue{false};
  MSG got{};
  std::thread receiver([&] {
    id = GetCurrentThreadId();
    if (!testwait::WaitUntil([&] { return make_queue.load(); })) return;
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    has_queue = true;
    GetMessageA(&got, nullptr, 0, 0);
  });
  ASSERT_TRUE(testwait::WaitUntil([&] { return id.load() != 0; }));
  // A thread that never read messages has no queue: the post fails.
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageA(id, kProbe, 1, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  make_queue = true;
  EXPECT_TRUE(testwait::WaitUntil([&] { return has_queue.load(); }));
  EXPECT_TRUE(PostThreadMessageA(id, kProbe, 2, 0));
  receiver.join();
  EXPECT_EQ(got.message, kProbe);
  EXPECT_EQ(got.wParam, 2u);
}

// An unload holds the loader's lock while the library's destructor waits for its thread: the
// thread's first queue must not need that lock.
TEST(WindowThreads, AFirstQueueWhileAnUnloadWaitsForItsThread) {
  EXPECT_TRUE(testwait::EndsInChild([]() -> std::string {
    void* library = dlopen(QUEUE_AT_UNLOAD_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return dlerror();
    auto start = reinterpret_cast<void (*)()>(dlsym(library, "suite_start_queue_thread"));
    if (start == nullptr) return "no export";
    start();
    dlclose(library);
    return "";
  }));
}

}  // namespace
