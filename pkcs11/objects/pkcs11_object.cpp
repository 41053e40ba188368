/*
 * Builds, copies, classifies and serialises objects around their attribute manager. The class and
 * verifier are cached copies of what CKA_CLASS implies, so whoever fills the attributes must then
 * call set_class or read_class, as build, copy_of and parse do. Kind and sensitivity are not
 * cached but computed from the attributes on each call, so they follow changes at once.
 */
#include "pkcs11/objects/pkcs11_object.h"

#include <cstring>

#include "pkcs11/frame/handle_counter.h"
#include "pkcs11/objects/class_defaults.h"
#include "pkcs11/objects/pkcs11_object_verifier.h"

namespace pkcs11 {
namespace {

// This has to agree with the 8 in record_size, because serialise checks the buffer against that
// sum and then advances by this head.
constexpr size_t kRecordHead = 8;

// Least significant byte first: 0x00000102 is written as 02 01 00 00.
void put_le32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_le32(const uint8_t* in) {
    return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

}  // namespace

bool is_sensitive_attribute(CK_ATTRIBUTE_TYPE type) {
    // The range test relies on the standard's consecutive numbering from the private exponent
    // through the primes and CRT exponents to the coefficient.
    return type == CKA_VALUE || (type >= CKA_PRIVATE_EXPONENT && type <= CKA_COEFFICIENT);
}

pkcs11_object::pkcs11_object(CK_SESSION_HANDLE creator) : handle_(next_handle()), creator_(creator) {}

// Defined here because the header only forward-declares the verifier, and unique_ptr needs the
// complete type to delete it.
pkcs11_object::~pkcs11_object() = default;

std::unique_ptr<pkcs11_object> pkcs11_object::build(CK_OBJECT_CLASS object_class, const CK_ATTRIBUTE* entries,
                                                    CK_ULONG count, CK_SESSION_HANDLE creator) {
    auto object = std::make_unique<pkcs11_object>(creator);
    if (!apply_class_defaults(object_class, object->attributes)) return nullptr;
    object->apply(entries, count);
    object->set_class(object_class);
    return object;
}

std::unique_ptr<pkcs11_object> pkcs11_object::copy_of(const pkcs11_object& original) {
    // The copy gets a fresh handle from the constructor, so it never shares the original's.
    auto object = std::make_unique<pkcs11_object>(0);
    object->attributes.assign(original.attributes.all());
    object->read_class();
    return object;
}

void pkcs11_object::set_class(CK_OBJECT_CLASS object_class) {
    class_ = object_class;
    verifier_ = pkcs11_object_verifier::for_class(object_class, *this);
}

void pkcs11_object::read_class() {
    CK_ULONG value = kUnknownClass;
    attributes.read_ulong(CKA_CLASS, &value);
    set_class(value);
}

void pkcs11_object::apply(const CK_ATTRIBUTE* entries, CK_ULONG count) {
    for (CK_ULONG i = 0; entries && i < count; ++i) attributes.set(entries[i].type, entries[i].pValue, entries[i].ulValueLen);
}

int pkcs11_object::kind() const {
    if (is_token()) return is_private() ? kTokenPrivate : kTokenPublic;
    return is_private() ? kSessionPrivate : kSessionPublic;
}

bool pkcs11_object::is_sensitive() const {
    // With both attributes missing the object isn't sensitive, since a missing CKA_EXTRACTABLE
    // counts as true.
    return attributes.read_bool(CKA_SENSITIVE, false) || !attributes.read_bool(CKA_EXTRACTABLE, true);
}

CK_RV pkcs11_object::serialise(uint8_t* out, CK_ULONG* length) const {
    const CK_ULONG needed = attributes.record_size();
    // A null buffer is a size query, and it too returns CKR_DATA_LEN_RANGE with the needed length.
    if (out == nullptr || *length < needed) {
        *length = needed;
        return CKR_DATA_LEN_RANGE;
    }
    for (const pkcs11_attribute& attribute : attributes.all()) {
        put_le32(out, static_cast<uint32_t>(attribute.type));
        put_le32(out + 4, static_cast<uint32_t>(attribute.value.size()));
        if (!attribute.value.empty()) std::memcpy(out + kRecordHead, attribute.value.data(), attribute.value.size());
        out += kRecordHead + attribute.value.size();
    }
    *length = needed;
    return CKR_OK;
}

CK_RV pkcs11_object::parse(const uint8_t* data, size_t length) {
    size_t at = 0;
    while (at < length) {
        if (length - at < kRecordHead) return CKR_DATA_LEN_RANGE;
        const uint32_t type = get_le32(data + at);
        const uint32_t size = get_le32(data + at + 4);
        at += kRecordHead;
        // Comparing with the bytes left avoids an overflow in at + size. With length 20 and at 8,
        // a size of 12 fits and 13 is refused.
        if (size > length - at) return CKR_DATA_LEN_RANGE;
        // Records are applied as they are read, so a later malformed one leaves the earlier ones
        // set and the cached class not refreshed.
        attributes.set(type, data + at, size);
        at += size;
    }
    read_class();
    return CKR_OK;
}

}  // namespace pkcs11
