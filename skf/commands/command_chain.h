// Chained imports: a first command with the chaining bit set, then the long data in continuation
// commands of at most command_chunk_size bytes, the chaining bit cleared on the last.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "skf/apdu/sc_apdu.h"

namespace skf {

class device_base;

// 0 when every command was answered 9000; 1 on a failed exchange (or refused input: the first
// command missing, data missing, or no usable piece size); 2 on any other status word. The chain
// stops at the first failure; nothing is sent to close it.
int32_t run_chained(device_base* device, sc_apdu_ptr first, const BYTE* data, ULONG length);

}  // namespace skf
