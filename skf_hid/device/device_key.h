// The device key: SHA-1 of the path bytes in standard Base64 with padding (28 characters).
#pragma once

#include <cstddef>

namespace skf {

// Writes the key and its terminator into out; false (out left empty when it has room for that) when
// out holds fewer than 29 bytes.
bool device_key(const char* path, char* out, size_t size);

}  // namespace skf
