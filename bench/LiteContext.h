// A context of pcsclite's own, called directly: the peer of the platform's PC/SC dispatch. pcsclite's
// headers stay in the source file.
#pragma once

#include <cstdint>

namespace bench {

class LiteContext {
public:
    LiteContext();  // needs a running pcscd; valid() tells
    ~LiteContext();
    LiteContext(const LiteContext&) = delete;
    LiteContext& operator=(const LiteContext&) = delete;

    bool valid() const { return valid_; }
    // Calls SCardIsValidContext `count` times; how many answered success.
    int CheckTimes(int count) const;

private:
    uintptr_t context_ = 0;
    bool valid_ = false;
};

}  // namespace bench
