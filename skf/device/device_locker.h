// Cross-process device locks: the abstract locker and its named-mutex implementation.
#pragma once

#include <cstdint>

#include "skf/frame/vl_mutex.h"

namespace skf {

class device_locker {
public:
    virtual ~device_locker() = default;
    virtual int32_t open(const char* name, uint32_t unused) { (void)name; (void)unused; return 1; }
    virtual int32_t lock(uint32_t timeout_ms) { (void)timeout_ms; return 1; }
    virtual int32_t unlock() { return 1; }
    virtual int32_t release() { return 1; }
};

// Holds one named mutex "Global\\<name>"; the first open wins until release.
class device_mutex_locker : public device_locker {
public:
    static constexpr size_t kNameSize = 256;

    device_mutex_locker();
    ~device_mutex_locker() override;
    device_mutex_locker(const device_mutex_locker&) = delete;
    device_mutex_locker& operator=(const device_mutex_locker&) = delete;

    int32_t open(const char* name, uint32_t unused) override;
    int32_t lock(uint32_t timeout_ms) override;
    int32_t unlock() override;
    int32_t release() override;

    // Full name of the mutex last opened ("Global\\" included), empty before.
    const char* full_name() const { return full_name_; }
    // Holds of this process on the held mutex (0 when none is held).
    long holds() const;

private:
    vl_mutex* holder_ = nullptr;
    char full_name_[kNameSize];
};

}  // namespace skf
