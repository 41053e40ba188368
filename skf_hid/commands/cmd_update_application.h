// The command function of UpdateApplication.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace skf {

class device_base;

// 0 success, 1 exchange failure, 2 status word other than 9000.
int32_t cmd_UpdateApplication(device_base* device, ULONG app_id, const BYTE* record, ULONG length);

// OpenApplication with the answer's length: *length in the room of out, out the answer's length;
// 3 when the answer is longer than the room.
int32_t cmd_OpenApplicationAnswer(device_base* device, const char* name, BYTE* out, ULONG* length);

}  // namespace skf
