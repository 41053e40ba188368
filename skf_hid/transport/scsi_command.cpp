/*
 * Builds the 12-byte command blocks and the pass-through record that carries one of them. Each
 * builder clears the whole block before setting its bytes, so unused positions are zero.
 */
#include "skf_hid/transport/scsi_command.h"

#include <cstddef>
#include <cstring>

namespace skf {
namespace {

constexpr char kVendorText[] = "GMCAPIDFS";

void vendor_block(uint8_t operation, scsi_block out) {
    std::memset(out, 0, kCdbLength);
    out[0] = 0xFE;
    out[1] = operation;
    // The nine characters go in without their terminator and fill bytes 2 to 10; byte 11 stays
    // zero.
    std::memcpy(out + 2, kVendorText, sizeof(kVendorText) - 1);
}

}  // namespace

void fill_pass_through(scsi_pass_through_record* record, const scsi_block block, bool data_in, void* data,
                       uint32_t length) {
    std::memset(record, 0, sizeof(*record));
    SCSI_PASS_THROUGH_DIRECT& s = record->sptd;
    s.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    s.TargetId = 1;
    s.CdbLength = kCdbLength;
    s.SenseInfoLength = kSenseLength;
    s.DataIn = data_in ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
    s.DataTransferLength = length;
    s.TimeOutValue = kRecordTimeoutSeconds;
    // Only the pointer is stored, so the data must outlive the request.
    s.DataBuffer = data;
    // The driver finds the sense buffer by its offset from the start of the record, which has to
    // include the filler.
    s.SenseInfoOffset = offsetof(scsi_pass_through_record, sense);
    std::memcpy(s.Cdb, block, kCdbLength);
}

void send_block(scsi_block out) { vendor_block(0x01, out); }
void receive_block(scsi_block out) { vendor_block(0x02, out); }

void max_transfer_block(scsi_block out) {
    std::memset(out, 0, kCdbLength);
    out[0] = 0xF9;
}

void vendor_control_block(uint8_t parameter, scsi_block out) {
    std::memset(out, 0, kCdbLength);
    out[0] = 0xFB;
    out[1] = parameter;
}

void sector_write_block(uint8_t direction, uint32_t key, uint16_t length, scsi_block out) {
    std::memset(out, 0, kCdbLength);
    out[0] = 0xFF;
    out[1] = 0x01;
    out[2] = direction;
    // Key and length go low byte first: key 0x01020304 becomes 04 03 02 01, and length 1000
    // (0x03E8) becomes E8 03.
    for (int i = 0; i < 4; ++i) out[3 + i] = static_cast<uint8_t>(key >> (8 * i));
    out[7] = static_cast<uint8_t>(length & 0xFF);
    out[8] = static_cast<uint8_t>(length >> 8);
}

void sector_read_block(scsi_block out) {
    std::memset(out, 0, kCdbLength);
    out[0] = 0xFF;
    out[1] = 0x02;
}

void inquiry_block(scsi_block out) {
    std::memset(out, 0, kCdbLength);
    out[0] = 0x12;
    // The allocation length, 128 bytes, equals the size device_winscsi::check_removed() requests;
    // change both together.
    out[4] = 0x80;
}

}  // namespace skf
