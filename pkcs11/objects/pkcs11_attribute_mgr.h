// The attributes of one object in insertion order. CK_ULONG-valued types are always stored with
// sizeof(CK_ULONG) bytes, whatever length they were given with.
#pragma once

#include <cstdint>
#include <vector>

#include "pkcs11/frame/ck.h"

namespace pkcs11 {

struct pkcs11_attribute {
    CK_ATTRIBUTE_TYPE type;
    std::vector<uint8_t> value;
};

bool is_ulong_type(CK_ATTRIBUTE_TYPE type);

class pkcs11_attribute_mgr {
public:
    // Replaces the value of an attribute of that type or appends one; a CK_ULONG type keeps
    // sizeof(CK_ULONG) bytes, zero-filled behind a shorter given value.
    void set(CK_ATTRIBUTE_TYPE type, const void* value, size_t length);
    void set_bool(CK_ATTRIBUTE_TYPE type, bool value);
    void set_ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    void set_text(CK_ATTRIBUTE_TYPE type, const char* text);  // stored with its NUL
    void remove(CK_ATTRIBUTE_TYPE type);

    const pkcs11_attribute* find(CK_ATTRIBUTE_TYPE type) const;
    bool has(CK_ATTRIBUTE_TYPE type) const { return find(type) != nullptr; }
    // The first value byte as a boolean; the given default when missing or empty.
    bool read_bool(CK_ATTRIBUTE_TYPE type, bool missing) const;
    // CKR_ATTRIBUTE_TYPE_INVALID when missing.
    CK_RV read_ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG* value) const;
    // The value's length, 0 when missing.
    size_t length(CK_ATTRIBUTE_TYPE type) const;

    const std::vector<pkcs11_attribute>& all() const { return attributes_; }
    void assign(const std::vector<pkcs11_attribute>& attributes) { attributes_ = attributes; }
    // The sum of 8 + length over all attributes.
    CK_ULONG record_size() const;

private:
    std::vector<pkcs11_attribute> attributes_;
};

}  // namespace pkcs11
