// The export table of the library: name and address of every exported function.
#pragma once

#include <cstddef>

namespace skf {

struct export_row {
    const char* name;
    const void* address;
};

extern const export_row kExportTable[];
extern const size_t kExportCount;

}  // namespace skf
