// The device listing shared by the device exports and the device-event wait: opens each device,
// hides tokens of another OEM, and names the rest.
#pragma once

#include <cstdint>

namespace skf {

// Appends each listed name and a zero to buffer (at most capacity characters) for the devices in
// the given state (kDevAnyState: all); the list length without a final zero.
uint32_t list_named_devices(char* buffer, uint32_t capacity, int32_t state_filter);

}  // namespace skf
