// The attributes every new object of a class receives before its template.
#pragma once

#include "pkcs11/frame/ck.h"
#include "pkcs11/objects/pkcs11_attribute_mgr.h"

namespace pkcs11 {

// Sets the defaults of the class in order; false for a class without defaults.
bool apply_class_defaults(CK_OBJECT_CLASS object_class, pkcs11_attribute_mgr& attributes);
// The label a new object of the class receives, or null.
const char* default_label(CK_OBJECT_CLASS object_class);

}  // namespace pkcs11
