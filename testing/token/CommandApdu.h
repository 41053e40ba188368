// A command APDU as the token receives it: short or extended length fields.
#pragma once

#include <cstdint>

#include "testing/token/Bytes.h"

namespace sim_token {

struct CommandApdu {
  uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  Bytes data;
  uint32_t le = 0;        // 0 when absent; 256 or 65536 for a zero length field
  bool extended = false;

  // Splits the raw bytes; throws CardError(0x6700) when the length fields do not match the bytes.
  static CommandApdu parse(const Bytes& raw);
};

}  // namespace sim_token
