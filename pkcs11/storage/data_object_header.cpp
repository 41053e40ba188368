/*
 * Converts between an object's attributes and the fixed block that precedes a data object's value
 * in its file. Packing starts from zeros and copies in the attributes that are present and fit;
 * unpacking sets the same attributes from the same offsets. Both directions use the offsets of the
 * header struct, so a changed offset alters the stored format.
 */
#include "pkcs11/storage/data_object_header.h"

#include <cstring>
#include <string>

namespace pkcs11 {
namespace {

using H = data_object_header;

void put_field(uint8_t* header, size_t offset, size_t field, const pkcs11_attribute_mgr& attributes,
               CK_ATTRIBUTE_TYPE type) {
    const pkcs11_attribute* attribute = attributes.find(type);
    // Nothing is cut to fit: a 17-byte label leaves its 16-byte field as it was, while a shorter
    // one keeps zeros behind it.
    if (attribute == nullptr || attribute->value.empty() || attribute->value.size() > field) return;
    std::memcpy(header + offset, attribute->value.data(), attribute->value.size());
}

void put_text_attribute(const uint8_t* header, size_t offset, pkcs11_attribute_mgr& attributes,
                        CK_ATTRIBUTE_TYPE type) {
    const char* field = reinterpret_cast<const char*>(header + offset);
    // A text that fills all 16 bytes has no NUL, so the scan is bounded by the field.
    std::string text(field, strnlen(field, H::kTextField));
    // The extra byte stores the terminating NUL as part of the attribute.
    attributes.set(type, text.c_str(), text.size() + 1);
}

}  // namespace

std::array<uint8_t, H::kSize> data_object_header::from(const pkcs11_attribute_mgr& attributes) {
    std::array<uint8_t, kSize> header{};
    // Set before the copy below, so an object without CKA_MODIFIABLE is stored as modifiable.
    header[kModifiable] = 1;
    put_field(header.data(), kToken, 1, attributes, CKA_TOKEN);
    put_field(header.data(), kLabel, kTextField, attributes, CKA_LABEL);
    put_field(header.data(), kPrivate, 1, attributes, CKA_PRIVATE);
    put_field(header.data(), kModifiable, 1, attributes, CKA_MODIFIABLE);
    put_field(header.data(), kApplication, kTextField, attributes, CKA_APPLICATION);
    put_field(header.data(), kObjectId, kObjectIdField, attributes, CKA_OBJECT_ID);
    CK_ULONG length = 0;
    // A length of 300 (0x12C) becomes 2C 01 00 00; a missing or wider one leaves zeros.
    if (attributes.read_ulong(CKA_VALUE_LEN, &length) == CKR_OK && length <= UINT32_MAX)
        for (int i = 0; i < 4; ++i) header[kValueLength + i] = static_cast<uint8_t>(length >> (8 * i));
    return header;
}

void data_object_header::to(const uint8_t* header, pkcs11_attribute_mgr& attributes) {
    attributes.set(CKA_TOKEN, header + kToken, 1);
    put_text_attribute(header, kLabel, attributes, CKA_LABEL);
    attributes.set(CKA_PRIVATE, header + kPrivate, 1);
    attributes.set(CKA_MODIFIABLE, header + kModifiable, 1);
    put_text_attribute(header, kApplication, attributes, CKA_APPLICATION);
    attributes.set(CKA_OBJECT_ID, header + kObjectId, kObjectIdField);
    attributes.set_ulong(CKA_VALUE_LEN, value_length(header));
}

uint32_t data_object_header::value_length(const uint8_t* header) {
    const uint8_t* p = header + kValueLength;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace pkcs11
