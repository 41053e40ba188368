// HID transport that cuts the frame into 63-byte chunks carried in 65-byte reports; each exchange
// holds the per-device cross-process mutex.
#pragma once

#include "skf_hid/transport/device_win_base.h"

namespace skf {

class device_winhid_hs : public device_win_base {
public:
    explicit device_winhid_hs(const char* path);

    int32_t open() override;
    int32_t send(const uint8_t* command, uint32_t length) override;
    int32_t receive(uint8_t* out, uint32_t* length) override;
    int32_t send_ex(const uint8_t* header, uint32_t header_length, const uint8_t* data, uint32_t length) override;
    int32_t receive_ex(const uint8_t* header, uint32_t header_length, uint8_t* out, uint32_t* length) override;
    int32_t transmit(const uint8_t* command, uint32_t length, uint8_t* out, uint32_t* out_length) override;
    int32_t transport_type() override { return kTransportHid; }
    int32_t check_removed() override { return 0; }

    // Collects chunks into the 2048-byte buffer until one carries the last flag: 0, 1 a read failed
    // or the wait ran out, 3 the chunks run past the buffer.
    virtual int32_t read_chunks(uint8_t* buffer, size_t* total);
    // One chunk report out: 0, 1 too long, refused or timed out, 2 failed otherwise.
    virtual int32_t write_chunk(const uint8_t* bytes, size_t count, bool first, bool last);
    // One chunk report in: its bytes, count and flags.
    virtual int32_t read_chunk(uint8_t* destination, size_t* count, bool* first, bool* last);

    // Writes a frame as whole chunks and a remainder; 1 at the first failing chunk.
    int32_t write_chunks(const uint8_t* frame, size_t total);

protected:
    // Appends one chunk at the position; 3 when it would run past the buffer.
    static int32_t place_chunk(const uint8_t* chunk, size_t count, uint8_t* buffer, size_t* position, size_t* total);
};

}  // namespace skf
