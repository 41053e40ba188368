#include "skf/device/card_hold.h"

#include "skf/device/sc_device_proxy.h"

namespace skf {

card_hold::card_hold(device_base* device)
    : device_(device), result_(sc_device_proxy::instance().hold_card(device)) {}

card_hold::~card_hold() {
    if (result_ == 0) sc_device_proxy::instance().release_card(device_);
}

}  // namespace skf
