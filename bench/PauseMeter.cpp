#include "bench/PauseMeter.h"

#include <chrono>

namespace bench {

namespace {

// The installed meter is held by the clock hook; this keeps the hook's reference apart from ours.
struct NoDelete {
    void operator()(platform::Clock*) const {}
};

}  // namespace

PauseMeter::PauseMeter() : host_(platform::CurrentClock()) {
    platform::SetClock(std::shared_ptr<platform::Clock>(this, NoDelete()));
}

PauseMeter::~PauseMeter() { platform::SetClock(host_); }

void PauseMeter::SleepMs(uint32_t ms) {
    const auto start = std::chrono::steady_clock::now();
    host_->SleepMs(ms);
    pausedNs_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

double PauseMeter::TakePausedSeconds() { return static_cast<double>(pausedNs_.exchange(0)) * 1e-9; }

}  // namespace bench
