// The export lock for a call that may answer, or take anew, a challenge this process keeps the card
// for (device_winscard::keep_card). Another process of this library may hold the export lock while it
// waits for that card; when the lock is busy and this process keeps a card, the call goes on
// without it, under the device layer's lock: the kept transaction excludes every other process's
// command, and the device layer's lock this process's other threads.
#pragma once

#include <optional>

#include "skf/device/sc_device_proxy.h"
#include "skf/frame/vl_auto_mutex.h"

namespace skf {

class kept_card_guard {
public:
    kept_card_guard();
    ~kept_card_guard();
    kept_card_guard(const kept_card_guard&) = delete;
    kept_card_guard& operator=(const kept_card_guard&) = delete;

    bool held() const;

private:
    std::optional<vl_auto_mutex> lock_;
    std::optional<sc_exchange_guard> device_;
};

}  // namespace skf
