// Receiver of the reader watcher's notifications.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace skf {

// Notification types.
enum : int32_t {
    kCardInserted = 0,
    kCardRemoved = 2,
    kWatcherEnded = 3,
};

class ISmartCardConnectionNotifierRef {
public:
    virtual ~ISmartCardConnectionNotifierRef() = default;
    virtual void notify(int32_t type, const char* reader, const char* cards, const BYTE* atr, DWORD atr_length) {
        (void)type; (void)reader; (void)cards; (void)atr; (void)atr_length;
    }
};

}  // namespace skf
