// A library whose destructor waits for a thread of its own while that thread reads its message
// queue for the first time: the window tests unload it.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/export.h"
#include "platform/window.h"

namespace {

std::atomic<bool> g_unloading{false};
std::thread* g_thread = nullptr;

__attribute__((destructor)) void wait_for_thread() {
    if (g_thread == nullptr) return;
    g_unloading = true;
    g_thread->join();
    delete g_thread;
    g_thread = nullptr;
}

}  // namespace

// Starts the thread: once the unload begins, it makes its queue.
SUITE_EXPORT void suite_start_queue_thread() {
    g_thread = new std::thread([] {
        while (!g_unloading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    });
}
