// Bodies of SKF_WaitForDevEvent and SKF_CancelWaitForDevEvent.
#include <algorithm>
#include <cstring>
#include <vector>

#include "skf/device/device_base.h"
#include "skf/device/device_events.h"
#include "skf/device/device_exports.h"
#include "skf/device/device_listing.h"
#include "skf/device/sc_dev.h"
#include "skf/frame/enum_strings.h"
#include "skf/frame/export_lock.h"

namespace skf {
namespace {

constexpr uint32_t kEventListSize = 2048;

// Devices created before the first wait are opened and named now, so that the first messages do
// not report them.
void prepare_device_list() {
    device_base* device = nullptr;
    sc_dev_first(&device, kDevAnyState);
    // A list that already holds a device, in whatever state, is left as it is.
    if (device != nullptr) return;
    int32_t gone = 0, added = 0;
    sc_dev_enumerate(&gone, &added, device_filter_string());
    if (added > 0) {
        // The names are thrown away; the listing is run for its effect on the new devices.
        std::vector<char> scratch(kEventListSize, '\0');
        list_named_devices(scratch.data(), kEventListSize, kDevNew);
    }
}

}  // namespace

uint32_t wait_for_dev_event(char* names, uint32_t* size, uint32_t* event) {
    // Read before the list is prepared, so a cancel during that time counts too: with 4 read here
    // and 5 found by the wait, the wait ends as cancelled.
    const uint64_t cancels = device_event_cancels();
    return wait_for_dev_event_using(
        [cancels](int32_t* result) { return wait_device_event(device_filter_string(), result, cancels); }, names, size,
        event);
}

uint32_t wait_for_dev_event_since(uint64_t cancels_seen, char* names, uint32_t* size, uint32_t* event) {
    return wait_for_dev_event_using(
        [cancels_seen](int32_t* result) {
            // The last argument leaves out the 100 ms pause after a cancel.
            return wait_device_event(device_filter_string(), result, cancels_seen, false);
        },
        names, size, event);
}

// Both entry points share this loop and differ only in the wait they pass in. The export lock is
// held while the list is read or changed, but not during the wait, so other exports can run
// meanwhile.
uint32_t wait_for_dev_event_using(const device_message_wait& wait, char* names, uint32_t* size, uint32_t* event) {
    if (size == nullptr || event == nullptr) return SAR_INVALIDPARAMERR;
    uint32_t capacity = 0;
    {
        export_guard lock;
        if (!lock.held()) return SAR_FAIL;
        // Kept now, because the loop overwrites *size on every round.
        capacity = *size;
        prepare_device_list();
    }
    std::vector<char> list(kEventListSize, '\0');
    uint32_t length = 0;
    uint32_t reported = 0;
    // A message that yields no name, such as a removal with no device gone, leads to another wait.
    while (length == 0) {
        int32_t result = 0;
        if (wait(&result) != 0) return SAR_FAIL;
        if (result == kWaitCancelled) return SAR_NOT_EVENTERR;
        export_guard lock;
        if (!lock.held()) return SAR_FAIL;
        std::fill(list.begin(), list.end(), '\0');
        int32_t gone = 0, added = 0;
        sc_dev_enumerate(&gone, &added, device_filter_string());
        // A token taken out of a reader that stays: its device goes, and comes back as new, even
        // when a listing in between made a device for the empty reader again.
        if (result == kWaitRemoved) gone += sc_dev_mark_emptied();
        if (result == kWaitInserted) added += sc_dev_mark_filled();
        if (result == kWaitRemoved && gone > 0) {
            // One byte less than the list holds, so that length + 1 never exceeds kEventListSize.
            length = list_removed_devices(list.data(), kEventListSize - 1);
            reported = 2;
        } else if (result == kWaitInserted && added > 0) {
            length = list_named_devices(list.data(), kEventListSize - 1, kDevNew);
            reported = 1;
        }
        *size = length;
    }
    *event = reported;
    // Each name brings its own zero and the list one more: a single removed device "Key1" gives
    // length 5 and needed 6.
    uint32_t needed = length + 1;
    // *event is already set here, so a size query and a short buffer learn the event as well.
    if (names == nullptr) {
        *size = needed;
        return SAR_OK;
    }
    if (capacity < needed) {
        *size = needed;
        return SAR_BUFFER_TOO_SMALL;
    }
    std::memcpy(names, list.data(), length);
    names[length] = '\0';
    *size = needed;
    return SAR_OK;
}

uint32_t cancel_wait_for_dev_event() { return cancel_device_event_wait(); }

}  // namespace skf
