// The fields and slots that the device-file transports share: path, lock name (initially the device
// key), handle, overlapped record with its auto-reset event, time-out, state and the owns-handle flag.
#pragma once

#include <cstdint>

#include "platform/devio.h"
#include "skf/device/device_base.h"

namespace skf {

class device_win_base : public device_base {
public:
    static constexpr size_t kTextSize = 256;

    device_win_base(const char* path, uint32_t timeout_ms);
    // Closes the handle when the transport owns it.
    ~device_win_base() override;

    int32_t close() override;
    int32_t set_timeout(uint32_t ms) override;
    const char* path() override { return path_; }
    const char* lock_name() override { return lock_name_; }
    void set_lock_name(const char* name) override;
    int32_t set_state(int32_t state) override;
    int32_t state() override { return state_; }
    uint32_t os_handle() override;
    // This build has no transaction mutex: the token core's device lock is the per-device mutex.
    int32_t begin_transaction(uint32_t timeout_ms) override { return lock(timeout_ms); }
    int32_t end_transaction() override { return unlock(); }

    // Wraps a handle the caller opened; the transport owns it only when told so.
    void adopt_handle(HANDLE handle, bool owns);
    HANDLE handle() const { return handle_; }
    uint32_t timeout() const { return timeout_; }

protected:
    // Creates the auto-reset event of the overlapped record; false when it cannot.
    bool create_event();
    // Starts a request's wait: 0 done, 1 refused or timed out, 2 the wait or the request failed. A
    // request that completed at once is waited for only when wait_when_done is set. The pending
    // request is cancelled on every failure.
    int32_t finish_io(BOOL started, bool wait_when_done, uint32_t wait_ms);
    // Clears the overlapped record for the next request, keeping its event.
    LPOVERLAPPED fresh_overlapped();

    char path_[kTextSize];
    char lock_name_[kTextSize];
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    OVERLAPPED overlapped_{};
    uint32_t timeout_;
    int32_t state_ = kDevAnyState;
    bool owns_handle_ = true;
};

}  // namespace skf
