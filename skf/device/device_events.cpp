#include "skf/device/device_events.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>
#include <type_traits>

#include "platform/kernel.h"
#include "platform/window.h"
#include "skf/device/device_base.h"
#include "skf/device/sc_dev.h"
#include "skf/device/smart_card_connection_notifier.h"
#include "skf/device/smart_card_notifier_sink.h"

namespace skf {
namespace {

constexpr DWORD kAfterMessageMs = 100;

struct event_state {
    std::mutex mutex;
    HWND window = nullptr;
    DWORD window_thread = 0;
    char window_class[300] = {};  // named after window_thread, unregistered when the window goes
    DWORD waiting_thread = 0;  // thread inside GetMessageA, 0 when none
    char word[256] = {};
    std::mutex notifier_mutex;
    CSmartCardConnectionNotifier* notifier = nullptr;
    uint64_t cancels = 0;  // cancels so far, under notifier_mutex
};

// Trivially destructible and in the library's own storage: never destroyed, so a host's exit handler
// and the watcher still find it while the process exits.
static_assert(std::is_trivially_destructible<event_state>::value, "the event state must outlive exit handlers");
event_state g_state;

// A fork child has only the forking thread: the locks are made anew, and the parent's watcher and
// window, whose threads are not here, are dropped untouched. A wait in the child makes its own.
void forget_parent_waits_in_child() {
    new (&g_state.mutex) std::mutex;
    new (&g_state.notifier_mutex) std::mutex;
    g_state.window = nullptr;
    g_state.window_thread = 0;
    g_state.window_class[0] = '\0';
    g_state.waiting_thread = 0;
    g_state.notifier = nullptr;
}

event_state& state() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, forget_parent_waits_in_child); });
    return g_state;
}

// In the library's own storage and never destroyed (a union does not end its member): the watcher
// may notify it until the process ends.
CSmartCardConnectionNotifierTest& sink() {
    static union kept {
        CSmartCardConnectionNotifierTest sink;
        kept() : sink() {}
        ~kept() {}
    } s;
    return s.sink;
}

void copy_token(char* out, size_t size, const char* token) {
    if (out == nullptr) return;
    std::snprintf(out, size, "%s", token);
}

}  // namespace

int32_t split_device_filter(const char* filter, char* first, char* second, char* rest) {
    std::string text(filter ? filter : "");
    if (text.size() > 1023) text.resize(1023);
    size_t pos = 0;
    auto next_token = [&](std::string* token) {
        size_t start = text.find_first_not_of(',', pos);
        if (start == std::string::npos) return false;
        size_t end = text.find(',', start);
        *token = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        pos = end == std::string::npos ? text.size() : end + 1;
        return true;
    };
    std::string token;
    if (!next_token(&token)) return 1;
    copy_token(first, 256, token.c_str());
    if (!next_token(&token)) return 2;
    copy_token(second, 256, token.c_str());
    if (next_token(&token)) copy_token(rest, 1024, token.c_str());
    return 0;
}

HWND device_event_window() {
    std::lock_guard<std::mutex> guard(state().mutex);
    return state().window;
}

std::string device_event_word() {
    std::lock_guard<std::mutex> guard(state().mutex);
    return state().word;
}

// Lets go of the window (a window of another thread ends with that thread) and of its class.
// Called with state().mutex held.
void forget_window(bool destroy) {
    if (destroy && state().window) DestroyWindow(state().window);
    if (state().window_class[0] != '\0') UnregisterClassA(state().window_class, nullptr);
    state().window = nullptr;
    state().window_thread = 0;
    state().window_class[0] = '\0';
}

void destroy_device_event_window() {
    std::lock_guard<std::mutex> guard(state().mutex);
    forget_window(true);
}

int32_t create_device_event_window() {
    char name[300];
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        std::snprintf(name, sizeof(name), "vadiravi%.255s_%d", state().word, static_cast<int>(GetCurrentThreadId()));
    }
    destroy_device_event_window();
    WNDCLASSA cls{};
    cls.lpfnWndProc = DefWindowProcA;
    cls.lpszClassName = name;
    RegisterClassA(&cls);  // a class left by an earlier window of this thread serves as well
    HWND window = CreateWindowExA(0, name, name, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  nullptr, nullptr, nullptr, nullptr);
    if (window == nullptr) return 1;
    ShowWindow(window, SW_HIDE);
    UpdateWindow(window);
    std::lock_guard<std::mutex> guard(state().mutex);
    state().window = window;
    state().window_thread = GetCurrentThreadId();
    std::snprintf(state().window_class, sizeof(state().window_class), "%s", name);
    return 0;
}

bool device_event_watcher_exists() {
    std::lock_guard<std::mutex> guard(state().notifier_mutex);
    return state().notifier != nullptr;
}

// True while a watcher thread runs.
static bool device_event_watcher_runs() {
    std::lock_guard<std::mutex> guard(state().notifier_mutex);
    return state().notifier != nullptr && state().notifier->running();
}

uint64_t device_event_cancels() {
    std::lock_guard<std::mutex> guard(state().notifier_mutex);
    return state().cancels;
}

int32_t wait_device_event(const char* filter, int32_t* result, uint64_t cancels_seen, bool pause_on_cancel) {
    char word[256] = {};
    split_device_filter(filter, word, nullptr, nullptr);
    DWORD self = GetCurrentThreadId();
    HWND window = nullptr;
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        std::memcpy(state().word, word, sizeof(word));
        // Only the owning thread reads a window's queue: another thread's window is given up
        // when nobody waits on it, and refused while its thread waits.
        if (state().window && state().window_thread != self) {
            if (state().waiting_thread != 0) return 1;
            forget_window(false);
        }
        window = state().window;
    }
    // A window that ended with its thread is made again (a new thread may have the same id).
    if (window == nullptr || !IsWindow(window)) {
        if (create_device_event_window() != 0) return 1;
        window = device_event_window();
    }
    // A watcher that starts now starts from the tokens the device list holds, so that one that left
    // since the list was made is reported.
    std::vector<std::string> token_readers;
    if (!device_event_watcher_runs()) token_readers = sc_dev_token_readers();
    bool cancelled = false;
    {
        // A cancel that came while the caller was between two messages ends its wait here: a
        // watcher made now would outlive the wait, and nobody would stop it.
        std::lock_guard<std::mutex> guard(state().notifier_mutex);
        cancelled = state().cancels != cancels_seen;
        if (!cancelled && state().notifier == nullptr)
            state().notifier = new CSmartCardConnectionNotifier(&sink(), false);
        if (!cancelled && !state().notifier->running()) {
            state().notifier->expect_tokens_in(std::move(token_readers));
            state().notifier->start();
        }
    }
    if (cancelled) {
        destroy_device_event_window();
        if (result) *result = kWaitCancelled;
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        state().waiting_thread = self;
    }
    int32_t outcome = 0;
    MSG msg;
    while (outcome == 0) {
        BOOL got = GetMessageA(&msg, window, kMsgDeviceInserted, kMsgWaitCancelled);
        if (got == -1 || got == 0) break;
        if (msg.message == kMsgDeviceInserted) outcome = kWaitInserted;
        if (msg.message == kMsgDeviceRemoved) outcome = kWaitRemoved;
        if (msg.message == kMsgWaitCancelled) outcome = kWaitCancelled;
    }
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        state().waiting_thread = 0;
    }
    if (outcome == 0) return 1;
    if (outcome != kWaitCancelled || pause_on_cancel) Sleep(kAfterMessageMs);
    if (outcome == kWaitCancelled) destroy_device_event_window();
    if (result) *result = outcome;
    return 0;
}

uint32_t cancel_device_event_wait() {
    std::lock_guard<std::mutex> guard(state().notifier_mutex);
    ++state().cancels;
    if (state().notifier) {
        state().notifier->stop();
        delete state().notifier;
        state().notifier = nullptr;
    }
    return 0;
}

uint32_t list_removed_devices(char* buffer, uint32_t capacity) {
    uint32_t used = 0;
    device_base* device = nullptr;
    for (const char* name = sc_dev_first(&device, kDevGone); name; name = sc_dev_next(&device, kDevGone)) {
        uint32_t n = static_cast<uint32_t>(std::strlen(name)) + 1;
        if (used + n > capacity) break;  // no room for more names
        std::memcpy(buffer + used, name, n);
        used += n;
    }
    sc_dev_drop_removed();
    return used;
}

}  // namespace skf
