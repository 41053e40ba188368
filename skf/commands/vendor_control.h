// Vendor control operations: a 16-byte vendor control block and its data through the device's
// send_ex and receive_ex, for transports that carry them as vendor or SCSI commands.
// Results: 0; 1 when sending (last_status_word 0x8003) or reading (0x8004, or 0x8005 for a sector
// read of another length) failed; 2 when the transport type cannot be asked (status word kept).
// Input beyond an operation's fixed buffer is refused with result 1 and status word 0x8001.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace skf {

class device_base;

constexpr ULONG kControlBlockSize = 16;
constexpr ULONG kDeviceStringMax = 256;
constexpr ULONG kBleNameMax = 16;
constexpr ULONG kBleAuthCodeSize = 32;
constexpr ULONG kReaderSettingsMax = 128;
constexpr ULONG kSectorSize = 2048;
constexpr BYTE kScsiWrite10 = 0x2A;
constexpr BYTE kScsiRead10 = 0x28;

int32_t ctl_SetUSBVIDPID(device_base* device, ULONG vendor_id, ULONG product_id);
int32_t ctl_SetDeviceString(device_base* device, const BYTE* data, ULONG length);
// The name's characters up to its terminator (at most 16), then the low 8 bits of value.
int32_t ctl_BleSetBroadcastName(device_base* device, const char* name, ULONG value);
// Always 32 bytes: the first bytes of the code (at most 32), then zeros.
int32_t ctl_BleSetAuthCode(device_base* device, const BYTE* code, ULONG length);
int32_t ctl_BleSetLogo(device_base* device, const BYTE* logo, ULONG length);
int32_t ctl_SetReaderSettings(device_base* device, const BYTE* settings, ULONG length);
int32_t ctl_SetReaderSettings2(device_base* device, const BYTE* settings, ULONG length);
int32_t ctl_ApplyReaderSettings(device_base* device);
// Reads the 16-byte name into out (16 bytes, zero-filled after the name, no terminator added).
int32_t ctl_BleGetBroadcastName(device_base* device, BYTE* out);
// SCSI WRITE(10) / READ(10) of count sectors of 2048 bytes from first_sector; at most 65535
// sectors (the block's count field).
int32_t ctl_WriteSectors(device_base* device, BYTE operation, ULONG first_sector, ULONG count, const BYTE* data);
int32_t ctl_ReadSectors(device_base* device, BYTE operation, ULONG first_sector, ULONG count, BYTE* out);

}  // namespace skf
