/*
 * Sleeps until the earliest end time given to watch, has the proxy end the transactions that are
 * due, and sleeps again until the next time the proxy reports. next_ is shared under mutex_, and
 * its highest value means that there is nothing to wait for.
 */
#include "skf/device/kept_card_timer.h"

#include <new>
#include <thread>

#include "platform/process_identity.h"
#include "skf/device/sc_device_proxy.h"

namespace skf {

kept_card_timer& kept_card_timer::instance() {
    // Never destroyed: its thread may still wait when the process exits.
    static kept_card_timer* timer = new kept_card_timer;
    return *timer;
}

// Built anew rather than unlocked: a thread that exists only in the parent may have held the mutex
// at the fork.
void kept_card_timer::renew_in_child() {
    new (&mutex_) std::mutex;
    new (&changed_) std::condition_variable;
    next_ = time_point::max();
    started_ = false;
}

void kept_card_timer::watch(time_point until) {
    const uint64_t me = platform::CurrentProcessIdentity();
    if (owner_ != me) {
        renew_in_child();
        owner_ = me;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (until < next_) next_ = until;
    if (started_) {
        changed_.notify_one();
        return;
    }
    try {
        std::thread([this] { run(); }).detach();
        started_ = true;
    } catch (...) {
        // No thread: the device's next call ends the transaction instead.
    }
}

void kept_card_timer::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (next_ == time_point::max()) {
            changed_.wait(lock);
            continue;
        }
        if (changed_.wait_until(lock, next_) != std::cv_status::timeout &&
            std::chrono::steady_clock::now() < next_)
            continue;
        next_ = time_point::max();
        // keep_card calls watch with the proxy's lock held, so taking that lock here with mutex_
        // held could leave both threads waiting for each other.
        lock.unlock();
        const time_point later = sc_device_proxy::instance().end_due_kept_cards();
        lock.lock();
        // A watch made while the lock was free may have set an earlier time, which must stay.
        if (later < next_) next_ = later;
    }
}

}  // namespace skf
