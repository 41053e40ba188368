// The pass-through record and the vendor command blocks of the mass-storage transport.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/scsi.h"

namespace skf {

constexpr size_t kCdbLength = 12;
constexpr size_t kSenseLength = 32;
constexpr uint32_t kRecordTimeoutSeconds = 120;

// The pass-through structure followed by a filler and the sense buffer.
struct scsi_pass_through_record {
    SCSI_PASS_THROUGH_DIRECT sptd;
    ULONG filler;
    UCHAR sense[kSenseLength];
};

typedef uint8_t scsi_block[kCdbLength];

// Fills the record: target 1, 12-byte block, 32 sense bytes, 120 s, data to (data_in false) or from
// the device.
void fill_pass_through(scsi_pass_through_record* record, const scsi_block block, bool data_in, void* data,
                       uint32_t length);

// Command blocks.
void send_block(scsi_block out);        // FE 01 "GMCAPIDFS" 00
void receive_block(scsi_block out);     // FE 02 "GMCAPIDFS" 00
void max_transfer_block(scsi_block out);  // F9
void vendor_control_block(uint8_t parameter, scsi_block out);  // FB parameter
// FF 01 direction key (4, LE) length (2, LE)
void sector_write_block(uint8_t direction, uint32_t key, uint16_t length, scsi_block out);
void sector_read_block(scsi_block out);  // FF 02
void inquiry_block(scsi_block out);      // 12 00 00 00 80 00

}  // namespace skf
