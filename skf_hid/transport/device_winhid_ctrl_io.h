// Chunked HID transport that collects the reply by polling 65-byte feature reports.
#pragma once

#include "skf_hid/transport/device_winhid_hs.h"

namespace skf {

class device_winhid_ctrl_io : public device_winhid_hs {
public:
    explicit device_winhid_ctrl_io(const char* path);

    // Polls until a chunk carries the last flag; empty chunks are followed by pauses of 40, 60, ...
    // 200, 20, 40 ms. The polling ends with 1 after the time-out (at least 20000 ms).
    int32_t read_chunks(uint8_t* buffer, size_t* total) override;
    int32_t read_chunk(uint8_t* destination, size_t* count, bool* first, bool* last) override;
};

}  // namespace skf
