// The vendor and file scenario of the token reply-path targets: the vendor exports (Bluetooth name,
// sectors, OEM area, serial number) and the file exports, plain and enciphered, with offsets and
// lengths taken from the input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Bytes at the head of the input that choose the scenario's offsets, lengths and counts.
constexpr size_t kVendorFileArgs = 32;

// Runs the scenario on the reader's token; args holds kVendorFileArgs bytes.
void RunVendorFileScenario(const char* reader, const uint8_t* args);

}  // namespace fuzz
