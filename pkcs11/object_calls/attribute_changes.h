// The rules for changing an object's attributes, shared by C_SetAttributeValue and the template
// of C_CopyObject: settable types of the class, the one-way flags, the SO-only flags and the
// sensitive values.
#pragma once

#include "pkcs11/frame/ck.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace pkcs11 {

// CKR_ATTRIBUTE_READ_ONLY for an entry the class does not let change or a value the rules refuse,
// CKR_INFORMATION_SENSITIVE for a sensitive value of a sensitive object; CKR_OK otherwise.
CK_RV check_changes(int access_level, const pkcs11_object& object, const CK_ATTRIBUTE* entries, CK_ULONG count);

}  // namespace pkcs11
