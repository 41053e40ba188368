/*
 * Lets a thread wait for device changes through a hidden window of its own. A wait stores the
 * filter, makes the window if the thread has none, and reads messages until one of three private
 * ones comes. The window procedure runs inside that read, compares device notifications with the
 * filter and posts the private message to its own window. The windows by thread, the filter and
 * the last name are shared under one mutex, so a cancellation from another thread finds each
 * window. The filter is one for all threads: the latest wait sets it for every window.
 */
#include "skf_hid/device/device_event_window.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/devnotify.h"
#include "platform/hid.h"
#include "platform/kernel.h"
#include "skf/device/device_events.h"
#include "skf_hid/device/device_event_match.h"

namespace skf {
namespace hid {
namespace {

constexpr size_t kFilterCopy = 64;
constexpr size_t kNameCopy = 255;
constexpr DWORD kAfterMessageMs = 200;
// Bytes in an interface record before its name; the record's size less this is the room the name
// can fill.
constexpr size_t kInterfaceNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);

struct event_window {
    HWND window = nullptr;
    std::string class_name;  // named after the thread, unregistered with the window
    HDEVNOTIFY usb = nullptr;
    HDEVNOTIFY cdrom = nullptr;
};

struct event_state {
    std::mutex mutex;
    std::map<DWORD, event_window> windows;  // by owning thread
    char filter[kFilterCopy + 1] = {};
    char last_name[kNameCopy + 1] = {};
};

event_state& state() {
    static auto* s = new event_state;  // window procedures may run during process exit
    return *s;
}

// A thread's window goes with the thread.
struct thread_window_owner {
    ~thread_window_owner() { destroy_device_event_window(); }
};

// What a wait message gives: 1, 2, 3, or 0 for other messages.
int32_t event_of(UINT message) {
    switch (message) {
        case kDeviceArrivedMessage:
            return kWaitInserted;
        case kDeviceLeftMessage:
            return kWaitRemoved;
        case kWaitCancelledMessage:
            return kWaitCancelled;
        default:
            return 0;
    }
}

// Asks for notifications about one device interface class, to be sent to the window; this is not
// the window class that RegisterClassA makes.
HDEVNOTIFY register_class(HWND window, const GUID& interface_class) {
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = interface_class;
    return RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

// USB devices first; when that fails the CD-ROM class is not tried.
void register_device_notifications(event_window* record) {
    record->usb = register_class(record->window, GUID_DEVINTERFACE_USB_DEVICE);
    if (record->usb != nullptr) record->cdrom = register_class(record->window, GUID_DEVINTERFACE_CDROM);
}

// Field 1 of the filter copy; empty when the filter has fewer than three fields.
std::string product_word() {
    char first[256] = {}, second[256] = {}, rest[1024] = {};
    // The filter has to be stored before the window is made, as wait_device_event does, or the
    // word comes out empty.
    std::lock_guard<std::mutex> guard(state().mutex);
    if (split_device_filter(state().filter, first, second, rest) != 0 || rest[0] == '\0') return "";
    return first;
}

HWND window_of_this_thread() {
    std::lock_guard<std::mutex> guard(state().mutex);
    auto it = state().windows.find(GetCurrentThreadId());
    return it == state().windows.end() ? nullptr : it->second.window;
}

}  // namespace

int32_t create_device_event_window() {
    // Reaching this line ties the destructor to the end of this thread. It must run there because
    // DestroyWindow works only on the thread that made the window.
    static thread_local thread_window_owner owner;
    (void)owner;
    char name[300];
    // With the filter "velka,usb,hid", thread 4660 gets the name vadiravivelka_4660.
    std::snprintf(name, sizeof(name), "%s%s_%d", "vadiravi", product_word().c_str(),
                  static_cast<int>(GetCurrentThreadId()));
    // The map holds one record per thread, so an older window is released before its record would
    // be overwritten.
    destroy_device_event_window();
    WNDCLASSA cls{};
    cls.lpfnWndProc = device_event_window_proc;
    cls.lpszClassName = name;
    RegisterClassA(&cls);  // a class left by an earlier window of this thread serves as well
    event_window record;
    record.class_name = name;
    record.window = CreateWindowExA(0, name, name, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                    nullptr, nullptr, nullptr, nullptr);
    if (record.window == nullptr) return 1;
    ShowWindow(record.window, SW_HIDE);
    UpdateWindow(record.window);
    {
        // Known before it listens, so that a cancellation reaches it from then on.
        std::lock_guard<std::mutex> guard(state().mutex);
        state().windows[GetCurrentThreadId()] = record;
    }
    register_device_notifications(&record);
    std::lock_guard<std::mutex> guard(state().mutex);
    // Stored a second time because the first copy lacks the notification handles, which
    // destroy_device_event_window needs to unregister.
    state().windows[GetCurrentThreadId()] = record;
    return 0;
}

void destroy_device_event_window() {
    event_window record;
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        auto it = state().windows.find(GetCurrentThreadId());
        if (it == state().windows.end()) return;
        // Once the record is out of the map no cancellation posts to this window. The rest runs
        // without the mutex, since DestroyWindow calls the window procedure, which locks it for
        // device notifications.
        record = it->second;
        state().windows.erase(it);
    }
    if (record.usb) UnregisterDeviceNotification(record.usb);
    if (record.cdrom) UnregisterDeviceNotification(record.cdrom);
    DestroyWindow(record.window);
    // A class can be unregistered only when no window of it is left, so this comes last.
    UnregisterClassA(record.class_name.c_str(), nullptr);
}

LRESULT CALLBACK device_event_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DEVICECHANGE && lparam != 0) {
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lparam);
        // A volume record has no interface name, so the filter plays no part here.
        if (header->dbch_devicetype == DBT_DEVTYP_VOLUME) {
            PostMessageA(window, kDeviceLeftMessage, 0, 0);
        } else if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE && header->dbch_size > kInterfaceNameOffset) {
            const char* name = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lparam)->dbcc_name;
            // The copy ends at the terminator, at the record's end or at 255 characters, whichever
            // is first; the zeroed buffer supplies the final zero.
            const size_t room = header->dbch_size - kInterfaceNameOffset;
            char copy[kNameCopy + 1] = {};
            std::memcpy(copy, name, strnlen(name, room < kNameCopy ? room : kNameCopy));
            char filter[kFilterCopy + 1];
            {
                std::lock_guard<std::mutex> guard(state().mutex);
                std::memcpy(state().last_name, copy, sizeof(copy));
                // A local copy lets the matching run unlocked while another thread may store a new
                // filter.
                std::memcpy(filter, state().filter, sizeof(filter));
            }
            // Posted because only a queued message makes the GetMessageA call in wait_device_event
            // return.
            if (uint32_t reply = match_device_event(static_cast<uint32_t>(wparam), filter, copy))
                PostMessageA(window, reply, 0, 0);
        }
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

int32_t wait_device_event(const char* filter, int32_t* event) {
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        std::snprintf(state().filter, sizeof(state().filter), "%s", filter ? filter : "");
    }
    HWND window = window_of_this_thread();
    // A window kept from an earlier wait serves again, with whatever is still queued in it.
    if (window == nullptr || !IsWindow(window)) {
        if (create_device_event_window() != 0) return 1;
        window = window_of_this_thread();
    }
    int32_t outcome = 0;
    while (outcome == 0) {
        // No DispatchMessage is needed: WM_DEVICECHANGE arrives as a sent message, which
        // GetMessageA passes to the window procedure while it blocks. The range lets through the
        // three private messages.
        MSG msg{};
        // -1: the window is gone; 0 (WM_QUIT) and other messages wait again.
        if (GetMessageA(&msg, window, kDeviceArrivedMessage, kWaitCancelledMessage) == -1) return 1;
        outcome = event_of(msg.message);
    }
    // What arrives during this pause is left for the thread's next wait, unless a cancellation
    // destroys the window below.
    Sleep(kAfterMessageMs);
    if (outcome == kWaitCancelled) destroy_device_event_window();
    if (event) *event = outcome;
    return 0;
}

int32_t cancel_device_event_wait() {
    std::lock_guard<std::mutex> guard(state().mutex);
    // PostMessageA does not wait for the receiving thread, so holding the mutex here cannot block
    // on a window procedure that wants it.
    for (const auto& entry : state().windows) PostMessageA(entry.second.window, kWaitCancelledMessage, 0, 0);
    return 0;
}

}  // namespace hid
}  // namespace skf
