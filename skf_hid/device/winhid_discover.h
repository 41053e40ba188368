// Lists the present HID interfaces whose path contains one of the HID IDs of the filter.
#pragma once

#include <cstdint>

#include "skf/device/device_discover.h"

namespace skf {

class winhid_discover : public device_discover {
public:
    // Writes matching paths, as the system reports them, into at most `room` entries of the table.
    int32_t list(const char* id_list, char (*table)[kReaderNameSize], int32_t room);
};

}  // namespace skf
