// An object's attribute value as a string of its bytes, for comparing in tests.
#pragma once

#include <string>

#include "pkcs11/objects/pkcs11_object.h"

namespace p11test {

// The value's bytes as they stand (a stored NUL included); "<none>" when the object lacks the type.
inline std::string attribute_text(const pkcs11::pkcs11_object& object, CK_ATTRIBUTE_TYPE type) {
    const pkcs11::pkcs11_attribute* a = object.attributes.find(type);
    return a ? std::string(a->value.begin(), a->value.end()) : "<none>";
}

}  // namespace p11test
