// Row identifiers of the log records: version-4 UUID texts without dashes.
#pragma once

#include <cstdint>
#include <string>

namespace deridodazuv {

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" filled from 16 bytes (nibble n: the low half of byte n/2
// when n is even, the high half when odd; y is one of "89ab").
std::string MakeUuidV4Text(const uint8_t bytes[16]);
// 32 lower-case hex characters from a fresh state of the system's random source; should that fail,
// from the time, the process id and a counter, so that ids stay unique.
std::string MakeRowId();

}  // namespace deridodazuv
