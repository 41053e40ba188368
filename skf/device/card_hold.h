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
    // The transaction error (0 when held).
    int32_t result() const { return result_; }
    // The card stayed held by another handle past the bound.
    bool timed_out() const;
    // The transaction stays after this hold, for the device's next call, at most kKeepMs: a
    // challenge handed to the caller and the call that answers it.
    void keep();
    // Whether a challenge kept for the caller lost its transaction before this hold took it over.
    bool challenge_lapsed() const;

    static constexpr uint32_t kKeepMs = 250;

private:
    device_base* device_;
    int32_t result_;
};

}  // namespace skf
