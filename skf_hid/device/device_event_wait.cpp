#include "skf_hid/device/device_event_wait.h"

#include <cstring>
#include <vector>

#include "skf/device/device_base.h"
#include "skf/device/device_events.h"
#include "skf/device/device_listing.h"
#include "skf/device/sc_dev.h"
#include "skf/frame/enum_strings.h"
#include "skf/frame/export_lock.h"
#include "skf/frame/skf_types.h"
#include "skf_hid/device/device_event_window.h"

namespace skf {
namespace hid {
namespace {

constexpr uint32_t kEventListSize = 2048;

// Devices listed before the first wait are opened and named now, so that the first events do not
// report them.
void name_known_devices() {
    device_base* device = nullptr;
    sc_dev_first(&device, kDevAnyState);
    if (device != nullptr) return;
    int32_t gone = 0, added = 0;
    sc_dev_enumerate(&gone, &added, device_filter_string());
    if (added > 0) list_named_devices(nullptr, 0, kDevNew);
}

// Re-enumerates under the export lock; the names the event reports (none: wait again).
uint32_t list_changed_devices(int32_t event, std::vector<char>* list, uint32_t* reported) {
    export_guard lock;
    int32_t gone = 0, added = 0;
    sc_dev_enumerate(&gone, &added, device_filter_string());
    *reported = static_cast<uint32_t>(event);
    if (event == kWaitRemoved && gone > 0) return list_removed_devices(list->data(), kEventListSize - 1);
    if (event == kWaitInserted && added > 0) return list_named_devices(list->data(), kEventListSize - 1, kDevNew);
    return 0;
}

}  // namespace

uint32_t wait_for_dev_event(char* names, uint32_t* size, uint32_t* event) {
    if (size == nullptr || event == nullptr) return SAR_INVALIDPARAMERR;
    uint32_t capacity = 0;
    {
        export_guard lock;
        capacity = *size;
        name_known_devices();
    }
    std::vector<char> list(kEventListSize, '\0');
    uint32_t length = 0;
    uint32_t reported = 0;
    while (length == 0) {
        int32_t result = 0;
        if (wait_device_event(device_filter_string(), &result) != 0) return SAR_FAIL;
        if (result == kWaitCancelled) return SAR_NOT_EVENTERR;
        std::fill(list.begin(), list.end(), '\0');
        length = list_changed_devices(result, &list, &reported);
    }
    *event = reported;
    const uint32_t needed = length + 1;
    *size = needed;
    if (names == nullptr) return SAR_OK;
    if (capacity < needed) return SAR_BUFFER_TOO_SMALL;
    std::memcpy(names, list.data(), length);
    names[length] = '\0';
    return SAR_OK;
}

uint32_t cancel_wait_for_dev_event() { return static_cast<uint32_t>(cancel_device_event_wait()); }

}  // namespace hid
}  // namespace skf
