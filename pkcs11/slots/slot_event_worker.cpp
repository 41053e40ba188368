#include "pkcs11/slots/slot_event_worker.h"

#include <new>
#include <system_error>
#include <vector>

#include "platform/window.h"
#include "pkcs11/token/core_calls.h"
#include "skf/device/device_events.h"
#include "skf/device/smart_card_notifier_sink.h"

namespace pkcs11 {
namespace {

constexpr uint32_t kNameBuffer = 1024;

}  // namespace

slot_event_worker::slot_event_worker(std::function<void()> rescan, std::function<void()> update)
    : rescan_(std::move(rescan)), update_(std::move(update)) {}

slot_event_worker::~slot_event_worker() { stop(); }

bool slot_event_worker::running() const { return thread_ != nullptr && !ended_; }

bool slot_event_worker::started() const { return thread_ != nullptr; }

bool slot_event_worker::ensure_running() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!usable_ || !allowed_) return false;
    if (thread_ != nullptr && !ended_) return true;
    if (thread_ != nullptr) {
        thread_->join();
        delete thread_;
        thread_ = nullptr;
    }
    keep_running_ = true;
    ended_ = false;
    const bool first = !ran_before_;
    ran_before_ = true;
    try {
        thread_ = new std::thread(&slot_event_worker::run, this, first);
    } catch (const std::system_error&) {
        ended_ = true;
        return false;
    }
    return true;
}

void slot_event_worker::run(bool first) {
    // A worker started again after a failed wait reports what changed while none was waiting.
    if (first)
        rescan_();
    else
        update_();
    std::vector<char> names(kNameBuffer, '\0');
    for (;;) {
        // The count is read before the flag: a stop that cleared the flag after this read cancels
        // after it, and that cancel ends the wait below.
        const uint64_t cancels = skf::device_event_cancels();
        if (!keep_running_) break;
        uint32_t length = kNameBuffer;
        uint32_t event = 0;
        uint32_t rc = skf::wait_for_dev_event_since(cancels, names.data(), &length, &event);
        if (!keep_running_ || rc != SAR_OK || (event != 1 && event != 2)) break;
        update_();
    }
    ended_ = true;
}

void slot_event_worker::allow() {
    std::lock_guard<std::mutex> guard(mutex_);
    allowed_ = true;
}

void slot_event_worker::stop() {
    std::lock_guard<std::mutex> guard(mutex_);
    allowed_ = false;
    if (thread_ == nullptr) return;
    keep_running_ = false;
    // One cancel ends the wait: one that began before it through the watcher's end message (posted
    // here as well, for a watcher that had already ended), one that begins after it at once.
    skf::cancel_wait_for_dev_event();
    if (HWND window = skf::device_event_window(); window && !ended_)
        PostMessageA(window, skf::kMsgWaitCancelled, 0, 0);
    thread_->join();
    delete thread_;
    thread_ = nullptr;
}

void slot_event_worker::forget() {
    // Only the forking thread exists here: the lock may be held by a thread that is gone.
    new (&mutex_) std::mutex;
    thread_ = nullptr;  // the parent's thread object is left as it is
    keep_running_ = false;
    ended_ = true;
    usable_ = false;
}

}  // namespace pkcs11
