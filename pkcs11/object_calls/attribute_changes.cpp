/*
 * Decides whether a set of attribute changes may be made to an object, without making them.
 */
#include "pkcs11/object_calls/attribute_changes.h"

#include "pkcs11/objects/pkcs11_object_verifier.h"

namespace pkcs11 {
namespace {

constexpr int kSoLevel = 4;

// An empty value is not read and counts as false; so does a first byte other than 1.
bool first_byte_true(const CK_ATTRIBUTE& entry) {
    return entry.ulValueLen > 0 && static_cast<const CK_BYTE*>(entry.pValue)[0] == 1;
}

// Some attributes move one way only: once sensitive or wrap-with-trusted is true, or extractable
// is false, any further entry is refused, even one repeating the current value.
bool value_allowed(int access_level, const pkcs11_object& object, const CK_ATTRIBUTE& entry) {
    switch (entry.type) {
        case CKA_SENSITIVE:
        case CKA_WRAP_WITH_TRUSTED:
            if (object.attributes.read_bool(entry.type, false)) return false;
            break;
        case CKA_EXTRACTABLE:
            if (!object.attributes.read_bool(entry.type, true)) return false;
            break;
        default: break;
    }
    if (access_level == kSoLevel) return true;
    // Below the security officer level, these two may be set to false but not to true.
    return !((entry.type == CKA_TRUSTED || entry.type == CKA_MODIFIABLE) && first_byte_true(entry));
}

}  // namespace

CK_RV check_changes(int access_level, const pkcs11_object& object, const CK_ATTRIBUTE* entries, CK_ULONG count) {
    const pkcs11_object_verifier* verifier = object.verifier();
    bool sensitive_entry = false;
    for (CK_ULONG i = 0; i < count; ++i) {
        if (verifier == nullptr || !verifier->settable(entries[i].type)) return CKR_ATTRIBUTE_READ_ONLY;
        if (!value_allowed(access_level, object, entries[i])) return CKR_ATTRIBUTE_READ_ONLY;
        sensitive_entry = sensitive_entry || is_sensitive_attribute(entries[i].type);
    }
    // Decided after the loop, so a read-only entry anywhere in the list takes precedence over this
    // answer.
    return sensitive_entry && object.is_sensitive() ? CKR_INFORMATION_SENSITIVE : CKR_OK;
}

}  // namespace pkcs11
