// The token's 288-byte device-information record and its GM/T 0016 DEVINFO form.
#pragma once

#include <cstdint>

#include "skf/frame/skf_types.h"

namespace skf {

constexpr uint32_t kTokenDevInfoSize = 288;

// Record offsets.
constexpr uint32_t kDevInfoBufferSize = 224;
constexpr uint32_t kDevInfoCaps = 226;
constexpr uint32_t kDevInfoCaps2 = 228;
constexpr uint32_t kDevInfoFirmware = 198;
constexpr uint32_t kDevInfoTotalSpace = 216;

// Token record to DEVINFO (the caller zeroes the DEVINFO first; Reserved is not written).
void token_record_to_devinfo(const uint8_t record[kTokenDevInfoSize], DEVINFO* info);

// DEVINFO to token record as the format command writes it (the caller zeroes the record first).
void devinfo_to_token_record(const DEVINFO* info, uint8_t record[kTokenDevInfoSize]);

}  // namespace skf
