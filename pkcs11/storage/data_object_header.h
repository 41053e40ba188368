// The 52-byte header of a data object file: label (16), application (16) and object ID (8) at
// offsets 4, 20 and 36, the token, private and modifiable bytes at 44 to 46, the value length as
// 4 bytes little-endian at 48. The value follows at offset 52.
#pragma once

#include <array>
#include <cstdint>

#include "pkcs11/objects/pkcs11_attribute_mgr.h"

namespace pkcs11 {

struct data_object_header {
    static constexpr size_t kSize = 52;
    static constexpr size_t kLabel = 4, kApplication = 20, kObjectId = 36, kToken = 44, kPrivate = 45,
                            kModifiable = 46, kValueLength = 48;
    static constexpr size_t kTextField = 16, kObjectIdField = 8;

    // The header of an object's attributes; an attribute that does not fit its field leaves the
    // field zero.
    static std::array<uint8_t, kSize> from(const pkcs11_attribute_mgr& attributes);
    // Sets the header's attributes; texts end at their NUL or at their field's end.
    static void to(const uint8_t* header, pkcs11_attribute_mgr& attributes);
    static uint32_t value_length(const uint8_t* header);
};

}  // namespace pkcs11
