/*
 * Keeps an object's attributes in a vector searched linearly by type. All typed setters go through
 * set, which holds at most one attribute per type and normalises CK_ULONG types to a fixed width.
 * The readers build on find and give a fallback, an error or zero when the type is missing.
 */
#include "pkcs11/objects/pkcs11_attribute_mgr.h"

#include <algorithm>
#include <cstring>

#include "pkcs11/objects/vendor_attributes.h"

namespace pkcs11 {
namespace {

constexpr CK_ATTRIBUTE_TYPE kUlongTypes[] = {
    CKA_CLASS,       CKA_CERTIFICATE_TYPE, CKA_CERTIFICATE_CATEGORY, CKA_JAVA_MIDP_SECURITY_DOMAIN,
    CKA_KEY_TYPE,    CKA_MODULUS_BITS,     CKA_PRIME_BITS,           CKA_SUB_PRIME_BITS,
    CKA_VALUE_BITS,  CKA_VALUE_LEN,        CKA_KEY_GEN_MECHANISM,    CKA_MECHANISM_TYPE,
    VCOS_CKA_KEY_SPEC, VCOS_CKA_GM_HANDLE,
};

}  // namespace

bool is_ulong_type(CK_ATTRIBUTE_TYPE type) {
    return std::find(std::begin(kUlongTypes), std::end(kUlongTypes), type) != std::end(kUlongTypes);
}

void pkcs11_attribute_mgr::set(CK_ATTRIBUTE_TYPE type, const void* value, size_t length) {
    // With an 8-byte CK_ULONG, a 2-byte CKA_KEY_TYPE is stored as 8 bytes with six zeros behind
    // it, and a 12-byte one is cut to its first 8.
    const size_t stored = is_ulong_type(type) ? sizeof(CK_ULONG) : length;
    std::vector<uint8_t> bytes(stored, 0);
    const size_t copied = std::min(stored, length);
    if (copied && value) std::memcpy(bytes.data(), value, copied);
    for (pkcs11_attribute& attribute : attributes_) {
        if (attribute.type == type) {
            attribute.value = std::move(bytes);
            return;
        }
    }
    // Appending may reallocate the vector, so pointers obtained from find must not be kept across
    // a set of a new type.
    attributes_.push_back({type, std::move(bytes)});
}

void pkcs11_attribute_mgr::set_bool(CK_ATTRIBUTE_TYPE type, bool value) {
    const CK_BBOOL b = value ? CK_TRUE : CK_FALSE;
    set(type, &b, sizeof(b));
}

void pkcs11_attribute_mgr::set_ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) { set(type, &value, sizeof(value)); }

void pkcs11_attribute_mgr::set_text(CK_ATTRIBUTE_TYPE type, const char* text) {
    set(type, text, std::strlen(text) + 1);
}

void pkcs11_attribute_mgr::remove(CK_ATTRIBUTE_TYPE type) {
    attributes_.erase(std::remove_if(attributes_.begin(), attributes_.end(),
                                     [type](const pkcs11_attribute& a) { return a.type == type; }),
                      attributes_.end());
}

const pkcs11_attribute* pkcs11_attribute_mgr::find(CK_ATTRIBUTE_TYPE type) const {
    for (const pkcs11_attribute& attribute : attributes_)
        if (attribute.type == type) return &attribute;
    return nullptr;
}

bool pkcs11_attribute_mgr::read_bool(CK_ATTRIBUTE_TYPE type, bool missing) const {
    const pkcs11_attribute* attribute = find(type);
    if (attribute == nullptr || attribute->value.empty()) return missing;
    return attribute->value[0] != 0;
}

// A missing type leaves the output untouched, which read_class relies on to keep kUnknownClass.
CK_RV pkcs11_attribute_mgr::read_ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG* value) const {
    const pkcs11_attribute* attribute = find(type);
    if (attribute == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
    // Starting from zero gives a value shorter than CK_ULONG defined upper bytes.
    CK_ULONG v = 0;
    std::memcpy(&v, attribute->value.data(), std::min(sizeof(v), attribute->value.size()));
    *value = v;
    return CKR_OK;
}

size_t pkcs11_attribute_mgr::length(CK_ATTRIBUTE_TYPE type) const {
    const pkcs11_attribute* attribute = find(type);
    return attribute ? attribute->value.size() : 0;
}

CK_ULONG pkcs11_attribute_mgr::record_size() const {
    CK_ULONG size = 0;
    // The 8 is the type and length head of a serialised record. A boolean and an 8-byte value give
    // 9 + 16 = 25 bytes.
    for (const pkcs11_attribute& attribute : attributes_) size += 8 + attribute.value.size();
    return size;
}

}  // namespace pkcs11
