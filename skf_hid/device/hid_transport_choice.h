// Chooses the HID transport of a path from its report sizes.
#pragma once

#include "skf/device/device_base.h"

namespace skf {

// Output report 1093: whole reports; else feature report 65: control I/O; else chunked. A path that
// cannot be opened or read gets the chunked transport.
device_base* create_hid_transport(const char* path);

}  // namespace skf
