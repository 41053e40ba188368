#include "skf/device/smart_card_notifier_sink.h"

#include <cstring>
#include <string>

#include "platform/window.h"
#include "skf/device/device_events.h"

namespace skf {

void CSmartCardConnectionNotifierTest::notify(int32_t type, const char* reader, const char*, const BYTE*, DWORD) {
    if (type != kWatcherEnded) {
        std::string word = device_event_word();
        if (reader == nullptr || std::strstr(reader, word.c_str()) == nullptr) return;
    }
    UINT message = 0;
    switch (type) {
        case kCardInserted: message = kMsgDeviceInserted; break;
        case kCardRemoved: message = kMsgDeviceRemoved; break;
        case kWatcherEnded: message = kMsgWaitCancelled; break;
        default: return;
    }
    // No window, no waiter: a post to no window would go to the watcher's own queue, which nobody
    // reads.
    if (HWND window = device_event_window()) PostMessageA(window, message, 0, 0);
}

}  // namespace skf
