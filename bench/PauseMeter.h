// A clock for the library under test that runs Sleep on the host clock and adds up the real time
// each Sleep took, so that a figure can leave out the pauses the library is meant to take.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/clock.h"

namespace bench {

class PauseMeter : public platform::Clock {
public:
    // Installs itself over the clock in use; the destructor puts that clock back.
    PauseMeter();
    ~PauseMeter() override;
    PauseMeter(const PauseMeter&) = delete;
    PauseMeter& operator=(const PauseMeter&) = delete;

    // Real seconds spent in Sleep since the last call; the sum starts again.
    double TakePausedSeconds();

    uint64_t TickMs() override { return host_->TickMs(); }
    void SleepMs(uint32_t ms) override;
    int64_t UtcMs() override { return host_->UtcMs(); }
    int32_t LocalOffsetSeconds(int64_t utcSeconds) override { return host_->LocalOffsetSeconds(utcSeconds); }

private:
    std::shared_ptr<platform::Clock> host_;
    std::atomic<int64_t> pausedNs_{0};
};

}  // namespace bench
