// Lists the mass-storage tokens that the I/O broker sees, for protected-mode processes.
#pragma once

#include <cstdint>

#include "skf/device/device_discover.h"

namespace skf {

class winrpc_discover : public device_discover {
public:
    static constexpr int32_t kReplyNames = 8;

    // Writes the broker's names into at most `room` entries of the table and answers how many it
    // wrote: 0 when the pipe call fails or the broker answers no or a negative count.
    int32_t list(const char* product_word, char (*table)[kReaderNameSize], int32_t room);
};

}  // namespace skf
