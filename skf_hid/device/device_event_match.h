// Which device-change notifications wake a device-event wait: the matching of an interface name
// against the three fields of the device filter string.
#pragma once

#include <cstdint>

namespace skf {

// Private messages of the device-event window.
constexpr uint32_t kDeviceArrivedMessage = 0x464;
constexpr uint32_t kDeviceLeftMessage = 0x465;
constexpr uint32_t kWaitCancelledMessage = 0x466;

// Device-change event codes (DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE).
constexpr uint32_t kDeviceArrival = 0x8000;
constexpr uint32_t kDeviceRemoveComplete = 0x8004;

// Index of the first "|"-separated entry of the list (each cut to 63 characters) that the name
// contains; an empty entry ends the search; -1 when none matches.
int32_t match_any_id(const char* name, const char* list);

// The message an interface notification gives, or 0. The filter is split at "," into three fields
// of at most 63 characters, not trimmed; with fewer fields nothing matches. Arrivals match "*" in
// field 2 or 3, the product word, field 2 as a whole, or an entry of field 2 or 3; removals match
// "*", field 2 as a whole, the product word or an entry of field 3. Containment is tested
// case-sensitively against the lower-cased name.
uint32_t match_device_event(uint32_t event, const char* filter, const char* name);

}  // namespace skf
