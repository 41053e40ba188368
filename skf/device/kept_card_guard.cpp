/*
 * Tries the export lock without waiting, falls back on the device layer's lock while a card is
 * kept, and otherwise waits for the export lock.
 */
#include "skf/device/kept_card_guard.h"

#include "skf/device/sc_device_proxy.h"
#include "skf/frame/enum_strings.h"
#include "skf/frame/export_lock.h"
#include "skf/frame/vl_auto_mutex.h"

namespace skf {

kept_card_guard::kept_card_guard() {
    lock_.emplace(export_lock(), device_filter_string(), 0);
    if (lock_->held()) return;
    lock_.reset();
    device_.emplace();
    if (sc_device_proxy::instance().keeps_card()) return;
    // Given up before the wait, so that a thread holding the export lock can still reach the
    // devices.
    device_.reset();
    lock_.emplace(export_lock(), device_filter_string());
}

kept_card_guard::~kept_card_guard() = default;

bool kept_card_guard::held() const { return device_.has_value() || (lock_.has_value() && lock_->held()); }

}  // namespace skf
