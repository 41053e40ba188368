/*
 * Checks caller templates and looks up entries in them, where the first entry of a type wins over
 * later duplicates.
 */
#include "pkcs11/objects/object_template.h"

#include <cstring>

namespace pkcs11 {

CK_RV check_template(const CK_ATTRIBUTE* entries, CK_ULONG count) {
    if (entries == nullptr) return count > 0 ? CKR_ARGUMENTS_BAD : CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i)
        if (entries[i].pValue == nullptr && entries[i].ulValueLen > 0) return CKR_ARGUMENTS_BAD;
    return CKR_OK;
}

const CK_ATTRIBUTE* template_entry(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type) {
    for (CK_ULONG i = 0; entries && i < count; ++i)
        if (entries[i].type == type) return &entries[i];
    return nullptr;
}

// On false the output is left untouched, so a caller can preset a fallback, as create_object does
// with kUnknownClass.
bool template_ulong(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type, CK_ULONG* value) {
    const CK_ATTRIBUTE* entry = template_entry(entries, count, type);
    if (entry == nullptr || entry->ulValueLen != sizeof(CK_ULONG) || entry->pValue == nullptr) return false;
    // The caller's pointer may be unaligned, hence the byte copy.
    std::memcpy(value, entry->pValue, sizeof(CK_ULONG));
    return true;
}

}  // namespace pkcs11
