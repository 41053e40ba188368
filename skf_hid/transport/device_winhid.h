// HID transport that exchanges whole 1093-byte reports (report ID 0 and the 1092-byte frame).
#pragma once

#include "skf_hid/transport/device_win_base.h"

namespace skf {

class device_winhid : public device_win_base {
public:
    explicit device_winhid(const char* path);

    int32_t open() override;
    int32_t send(const uint8_t* command, uint32_t length) override;
    int32_t receive(uint8_t* out, uint32_t* length) override;
    int32_t send_ex(const uint8_t* header, uint32_t header_length, const uint8_t* data, uint32_t length) override;
    int32_t receive_ex(const uint8_t* header, uint32_t header_length, uint8_t* out, uint32_t* length) override;
    int32_t transmit(const uint8_t* command, uint32_t length, uint8_t* out, uint32_t* out_length) override;
    int32_t transport_type() override { return kTransportHid; }
    int32_t check_removed() override { return 0; }

    // One report out (the frame, zero-filled) or in (its 1092 data bytes): 0, 1 refused or timed
    // out, 2 failed otherwise.
    int32_t write_report(const uint8_t frame[1092]);
    int32_t read_report(uint8_t frame[1092]);
};

}  // namespace skf
