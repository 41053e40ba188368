// The sink of the reader watcher: turns notifications about matching readers into messages for
// the device-event window.
#pragma once

#include "skf/device/smart_card_notifier_ref.h"

namespace skf {

// Messages of the device-event window.
enum : UINT {
    kMsgDeviceInserted = 0x464,
    kMsgDeviceRemoved = 0x465,
    kMsgWaitCancelled = 0x466,
};

class CSmartCardConnectionNotifierTest : public ISmartCardConnectionNotifierRef {
public:
    void notify(int32_t type, const char* reader, const char* cards, const BYTE* atr, DWORD atr_length) override;
};

}  // namespace skf
