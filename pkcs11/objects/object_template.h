// Caller templates: their shape check and the reading of one CK_ULONG entry.
#pragma once

#include "pkcs11/frame/ck.h"

namespace pkcs11 {

// CKR_ARGUMENTS_BAD for a null template with entries, or an entry with a null value and a nonzero
// length; CKR_OK otherwise.
CK_RV check_template(const CK_ATTRIBUTE* entries, CK_ULONG count);

// The first entry of the type when it holds exactly a CK_ULONG; false when there is none, or the
// first one has another length.
bool template_ulong(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type, CK_ULONG* value);

// The first entry of the type, or null.
const CK_ATTRIBUTE* template_entry(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type);

}  // namespace pkcs11
