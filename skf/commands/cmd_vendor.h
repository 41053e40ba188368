// Command functions of the management family (format, capacity, hardware serial number, boot
// loader, OEM area, COS lock).
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace skf {

class device_base;

// dev_info: the 288-byte device-information record; key_field: 32 bytes.
int32_t cmd_Format(device_base* device, const BYTE* dev_info, const BYTE* key_field, ULONG first_retry,
                   ULONG second_retry, ULONG option);
// The file-system capacity (reply bytes 0 to 3, big-endian) in host order.
int32_t cmd_GetFSMaxCap(device_base* device, ULONG* capacity);
// The same command; only the first reply byte (the format status) is read.
int32_t cmd_GetFormatStatus(device_base* device, ULONG* status);
int32_t cmd_GetRawHWSN(device_base* device, BYTE* out, ULONG* length);
int32_t cmd_BackToBootloader(device_base* device, const char* text);
// Asks for *length bytes at offset; in/out length.
int32_t cmd_ReadOemInfo(device_base* device, ULONG offset, BYTE* out, ULONG* length);
// A reply no longer than the data is copied back over the start of the data; longer gives 3.
int32_t cmd_WriteOemInfo(device_base* device, ULONG offset, BYTE* data, ULONG length);
int32_t cmd_LockCos(device_base* device, const BYTE* data, ULONG length);

}  // namespace skf
