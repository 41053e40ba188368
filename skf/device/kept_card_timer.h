// Ends the PC/SC transactions that devices keep between a call that hands out a challenge and the
// caller's next call (device_winscard::keep_card) when their time is up, on a thread of its own
// started on first use. The thread never crosses a fork: a child starts its own when it keeps one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace skf {

class kept_card_timer {
public:
    using time_point = std::chrono::steady_clock::time_point;

    static kept_card_timer& instance();

    // A kept transaction ends at `until`: the thread wakes then (or earlier for an earlier one).
    void watch(time_point until);

private:
    kept_card_timer() = default;
    void run();
    // In a child of any kind of fork: a lock and a thread of its own.
    void renew_in_child();

    std::mutex mutex_;
    std::condition_variable changed_;
    time_point next_ = time_point::max();
    bool started_ = false;
    uint64_t owner_ = 0;
};

}  // namespace skf
