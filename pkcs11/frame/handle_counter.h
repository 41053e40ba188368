// Handles of sessions and objects, and token instance numbers: values of one counter, never 0 and
// never given twice in a process.
#pragma once

#include <atomic>
#include <cstdint>

namespace pkcs11 {

inline uint64_t next_handle() {
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

}  // namespace pkcs11
