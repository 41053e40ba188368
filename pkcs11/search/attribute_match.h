// Whether an object's attribute matches a search criterion: CK_ULONG values compare as CK_ULONG,
// labels and application texts ignore the stored NUL, object IDs match by prefix.
#pragma once

#include <cstdint>
#include <vector>

#include "pkcs11/frame/ck.h"
#include "pkcs11/objects/pkcs11_attribute_mgr.h"

namespace pkcs11 {

bool attribute_matches(const pkcs11_attribute& stored, const pkcs11_attribute& criterion);

}  // namespace pkcs11
