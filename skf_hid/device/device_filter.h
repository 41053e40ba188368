// The device filter string as the device layer reads it: "product word,mass-storage IDs,HID IDs".
#pragma once

#include <cstddef>

namespace skf {

constexpr size_t kFilterFieldSize = 64;   // 63 characters and the terminator
constexpr size_t kMaxHidIds = 12;

struct device_filter_fields {
    char product_word[kFilterFieldSize] = {};
    char storage_ids[kFilterFieldSize] = {};
    char hid_ids[kFilterFieldSize] = {};
};

// Splits at ","; false when the first or second field is missing. With three fields, leading blanks
// and tabs go from each. Longer fields are cut to 63 characters.
bool parse_filter(const char* filter, device_filter_fields* fields);

// Splits an ID list at "|" into at most 12 entries of at most 63 characters; answers the count.
size_t split_ids(const char* list, char entries[kMaxHidIds][kFilterFieldSize]);

}  // namespace skf
