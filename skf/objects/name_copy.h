// Copies names into the fixed fields of the handle objects.
#pragma once

#include <cstddef>
#include <cstring>

namespace skf {

// Copies at most size - 1 characters and always terminates (a null name gives an empty field).
inline void copy_name(char* dest, size_t size, const char* src) {
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n) std::memcpy(dest, src, n);
    std::memset(dest + n, 0, size - n);
}

// Exact, case-sensitive comparison of zero-terminated names.
inline bool same_name(const char* field, const char* name) {
    return name != nullptr && std::strcmp(field, name) == 0;
}

}  // namespace skf
