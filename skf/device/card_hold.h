// Holds a device's card for a sequence of commands that depend on the card's state between them (a
// challenge and the command that uses it, a chain of pieces): over PC/SC, one transaction, so that
// no other process, library or PC/SC client puts a command in between. Holds nest: the outer one
// begins and ends the transaction. Other transports hold nothing.
#pragma once

#include <cstdint>

namespace skf {

class device_base;

class card_hold {
public:
    explicit card_hold(device_base* device);
    ~card_hold();
    card_hold(const card_hold&) = delete;
    card_hold& operator=(const card_hold&) = delete;

    // False when the transaction could not be begun: the sequence must not run.
    bool held() const { return result_ == 0; }

private:
    device_base* device_;
    int32_t result_;
};

}  // namespace skf
