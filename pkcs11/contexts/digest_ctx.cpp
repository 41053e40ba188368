/*
 * Derives a key by running the context's own digest_init and one-shot digest over the base key's
 * value into a zeroed scratch area. The new key's length is chosen afterwards from its type, its
 * CKA_VALUE_LEN or the digest length, and that many bytes of the area become CKA_VALUE.
 */
#include "pkcs11/contexts/digest_ctx.h"

#include <vector>

namespace pkcs11 {
namespace {

constexpr size_t kValueLimit = 64;
constexpr size_t kDigestArea = 256;

struct key_type_length {
    CK_KEY_TYPE type;
    size_t length;
};
const key_type_length kTypeLengths[] = {{CKK_DES, 8}, {CKK_DES3, 24}};
constexpr size_t kOtherTypeLength = 16;

}  // namespace

CK_RV digest_ctx::derive_key(pkcs11_object& key) {
    if (key_ == nullptr) return CKR_KEY_HANDLE_INVALID;
    const pkcs11_attribute* value = key_->attributes.find(CKA_VALUE);
    if (value == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
    if (value->value.size() > kValueLimit) return CKR_BUFFER_TOO_SMALL;
    std::vector<uint8_t> area(kDigestArea, 0);
    CK_ULONG produced = area.size();
    CK_RV rv = digest_init();
    if (rv == CKR_OK) rv = digest(value->value.data(), value->value.size(), area.data(), &produced);
    if (rv != CKR_OK) return rv;
    size_t n = algo_.digest_length;
    CK_ULONG key_type = 0, value_length = 0;
    // A secret key's class default (CKK_RSA) is no key type of the caller's.
    if (key.attributes.read_ulong(CKA_KEY_TYPE, &key_type) == CKR_OK && key_type != CKK_RSA) {
        // With SHA-1 (20 bytes) a CKK_DES key takes the first 8, a CKK_DES3 key all 20 and 4 zeros
        // of the area, any other type 16.
        n = kOtherTypeLength;
        for (const key_type_length& row : kTypeLengths)
            if (row.type == key_type) n = row.length;
    } else if (key.attributes.read_ulong(CKA_VALUE_LEN, &value_length) == CKR_OK && value_length != 0) {
        // No zeros are added here: SHA-1 allows up to 20.
        if (value_length > algo_.digest_length) return CKR_TEMPLATE_INCONSISTENT;
        n = value_length;
    }
    key.attributes.set(CKA_VALUE, area.data(), n);
    key.attributes.set_bool(CKA_LOCAL, true);
    std::fill(area.begin(), area.end(), 0);
    return CKR_OK;
}

}  // namespace pkcs11
