// Lists the present CD-ROM interfaces whose lower-cased path contains the product word.
#pragma once

#include <cstdint>

#include "skf/device/device_discover.h"

namespace skf {

class windevice_discover : public device_discover {
public:
    // Writes matching lower-cased paths into at most `room` entries of the table.
    int32_t list(const char* product_word, char (*table)[kReaderNameSize], int32_t room);
};

}  // namespace skf
