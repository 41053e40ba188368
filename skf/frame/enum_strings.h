// The device filter string and the OEM name word: the library's only settings.
#pragma once

#include <cstddef>

namespace skf {

constexpr size_t kDeviceFilterSize = 1024;
constexpr size_t kOemNameSize = 64;

// Values compiled in, and the values the library entry point sets at load.
extern const char kDefaultDeviceFilter[];
extern const char kDefaultOemName[];
extern const char kLoadDeviceFilter[];
extern const char kLoadOemName[];

// Zero-terminated, at most 1023 and 63 characters.
const char* device_filter_string();
const char* oem_name_word();

// Copies a non-null, non-empty filter string and OEM name word; a null or empty argument leaves its
// value unchanged. Longer texts are cut so that both stay terminated. Returns 0.
unsigned set_enum_device_string(const char* filter, const char* oem_name);

// The reader name word: the filter string up to its first comma.
size_t reader_name_word(char* out, size_t size);

}  // namespace skf
