// The slot-event worker: a thread that starts from the slot list's last scan or makes one (an update
// with events when it is started again), then waits for the core's device events and turns each into
// slot events. It is started on demand, started again when a wait error ended it, and stopped by
// cancelling the core's wait and joining it (never killed).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace pkcs11 {

class slot_event_worker {
public:
    // rescan runs once at the start, update after each device event; both take the library lock.
    // stop() cancels the core's wait once and joins: the wait ends on that cancel without a pause.
    slot_event_worker(std::function<void()> rescan, std::function<void()> update);
    ~slot_event_worker();

    // Starts the thread unless it runs; a thread that ended is joined first. False when no thread
    // can be started (the next caller tries again).
    bool ensure_running();
    bool running() const;
    bool started() const;
    // Ends the wait and joins the thread; no thread starts again until allow().
    void stop();
    void allow();
    // In a child after fork(): the parent's thread does not exist here, and the core's device
    // wait (its watcher and window belong to the parent's threads) cannot serve this process, so
    // no worker starts in it; slot changes reach the child through C_GetSlotList's rescans.
    void forget();

private:
    void run(bool first);

    std::function<void()> rescan_;
    std::function<void()> update_;
    std::mutex mutex_;
    std::thread* thread_ = nullptr;
    std::atomic<bool> keep_running_{false};
    std::atomic<bool> ended_{true};
    bool usable_ = true;
    bool allowed_ = true;
    bool ran_before_ = false;
};

}  // namespace pkcs11
