// Translation of the client library's and the signing server's codes into GM/T 0020 result codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace soferrors {

// Source codes first..last (inclusive) translate to result.
struct Row {
    uint32_t first;
    uint32_t last;
    uint32_t result;
};

// The table, sorted by source code, ranges disjoint.
const Row* Rows(size_t* count);
// The GM/T 0020 code of a source code; a code the table lacks comes back unchanged.
int Translate(int code);

}  // namespace soferrors
