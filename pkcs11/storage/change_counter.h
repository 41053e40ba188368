// The token file "CacheFile": a 32-bit little-endian change counter that a process increases after
// it stores, rewrites or destroys a stored object, and that the others compare with the value they
// saw last, so that they reload the token's objects.
#pragma once

#include <cstdint>

#include "skf/frame/skf_types.h"

namespace pkcs11 {

class change_counter {
public:
    static constexpr const char* kFileName = "CacheFile";

    // Caches the counter; makes the file when the token has none.
    void synchronise(HAPPLICATION application);
    // A new counter file, increased once; the creation's result.
    ULONG create(HAPPLICATION application);
    // Reads, adds 1 and writes back; a missing file is made again.
    ULONG increase(HAPPLICATION application);
    // True (and the new value cached) when the token's counter differs from the cached one.
    bool changed(HAPPLICATION application);
    uint32_t cached() const { return cached_; }

private:
    ULONG read(HAPPLICATION application, uint32_t* value) const;

    uint32_t cached_ = 0;
};

}  // namespace pkcs11
