/*
 * Holds what the device-file transports have in common and turns an overlapped request into a
 * plain result code. A derived class opens the handle and calls create_event; for each request it
 * passes fresh_overlapped to the read or write and the outcome to finish_io. One overlapped record
 * serves every request, so only one may be under way at a time.
 */
#include "skf_hid/transport/device_win_base.h"

#include <cstring>

#include "platform/kernel.h"
#include "skf_hid/device/device_key.h"

namespace skf {

device_win_base::device_win_base(const char* path, uint32_t timeout_ms) : timeout_(timeout_ms) {
    std::strncpy(path_, path ? path : "", kTextSize - 1);
    path_[kTextSize - 1] = '\0';
    device_key(path_, lock_name_, kTextSize);
}

device_win_base::~device_win_base() {
    if (owns_handle_) close();
}

int32_t device_win_base::close() {
    if (handle_ != INVALID_HANDLE_VALUE) {
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    if (overlapped_.hEvent) {
        CloseHandle(overlapped_.hEvent);
        overlapped_.hEvent = nullptr;
    }
    return 0;
}

int32_t device_win_base::set_timeout(uint32_t ms) {
    timeout_ = ms;
    return 0;
}

void device_win_base::set_lock_name(const char* name) {
    std::strncpy(lock_name_, name ? name : "", kTextSize - 1);
    lock_name_[kTextSize - 1] = '\0';
}

int32_t device_win_base::set_state(int32_t state) {
    state_ = state;
    return 0;
}

uint32_t device_win_base::os_handle() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle_)); }

void device_win_base::adopt_handle(HANDLE handle, bool owns) {
    handle_ = handle;
    owns_handle_ = owns;
}

bool device_win_base::create_event() {
    if (overlapped_.hEvent == nullptr) overlapped_.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return overlapped_.hEvent != nullptr;
}

// The old status has to go before the next request, because finish_io reads Internal as the
// result.
LPOVERLAPPED device_win_base::fresh_overlapped() {
    HANDLE event = overlapped_.hEvent;
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event;
    return &overlapped_;
}

int32_t device_win_base::finish_io(BOOL started, bool wait_when_done, uint32_t wait_ms) {
    if (!started && GetLastError() != ERROR_IO_PENDING) return 1;
    if (started && !wait_when_done) return 0;
    // Without an event there is nothing to wait on, which counts as a failed wait.
    const DWORD waited = overlapped_.hEvent ? WaitForSingleObject(overlapped_.hEvent, wait_ms) : WAIT_FAILED;
    // A signalled event only says that the request has ended; Internal holds its status, 0 for
    // success.
    if (waited == WAIT_OBJECT_0 && overlapped_.Internal == 0) return 0;
    CancelIo(handle_);
    return waited == WAIT_TIMEOUT ? 1 : 2;
}

}  // namespace skf
