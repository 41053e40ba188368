// The platform's PKCS#11 types and CKR codes (p11-kit's header), with the C_ names of that header
// visible outside the library, and the vendor result codes of this library.
#pragma once

#pragma GCC visibility push(default)
#include <p11-kit/pkcs11.h>
#pragma GCC visibility pop

#include <cstddef>
#include <cstring>

namespace pkcs11 {

// Copies text into a fixed field padded with the pad byte (no terminator); longer text is cut.
inline void pad_copy(unsigned char* field, size_t size, const char* text, unsigned char pad) {
    size_t n = text ? strnlen(text, size) : 0;
    if (n) std::memcpy(field, text, n);
    std::memset(field + n, pad, size - n);
}

}  // namespace pkcs11
