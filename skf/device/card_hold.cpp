/*
 * Ties a card hold to a scope: the constructor stores the proxy's answer, and keep and the
 * destructor act only when that answer was 0, so a hold that failed releases nothing.
 */
#include "skf/device/card_hold.h"

#include "platform/pcsc.h"
#include "skf/device/sc_device_proxy.h"

namespace skf {

card_hold::card_hold(device_base* device)
    : device_(device), result_(sc_device_proxy::instance().hold_card(device)) {}

void card_hold::keep() {
    if (result_ == 0) sc_device_proxy::instance().keep_card(device_, kKeepMs);
}

bool card_hold::timed_out() const { return result_ == SCARD_E_TIMEOUT; }

bool card_hold::challenge_lapsed() const { return sc_device_proxy::instance().challenge_lapsed(device_); }

card_hold::~card_hold() {
    if (result_ == 0) sc_device_proxy::instance().release_card(device_);
}

}  // namespace skf
