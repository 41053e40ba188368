/*
 * Stores data objects as token files and brings them back in two stages. Loading builds objects
 * from the headers alone and notes each file's name in its object; the value is fetched later
 * through that name. Writing picks a free name, creates a file of the exact size and fills it.
 * Rewriting, value loading and deletion depend on the noted name and answer
 * CKR_ATTRIBUTE_TYPE_INVALID without it.
 */
#include "pkcs11/storage/pkcs11_data_object_manager.h"

#include <cstring>
#include <vector>

#include "pkcs11/objects/vendor_attributes.h"
#include "pkcs11/storage/data_object_header.h"
#include "pkcs11/storage/file_listing.h"
#include "pkcs11/storage/token_files.h"
#include "pkcs11/token/core_calls.h"

namespace pkcs11 {
namespace {

using H = data_object_header;
constexpr ULONG kPublicRights = 0xFF;
constexpr ULONG kUserRights = 0x10;
constexpr size_t kLabelInName = 16;
constexpr size_t kLabelLimit = 64;
// The core's files hold at most 0xFFFF bytes.
constexpr CK_ULONG kValueLimit = 0xFFFF - H::kSize;

// An empty result means that the object has no file yet; the callers test for that before they
// touch the token.
std::string file_name_of(const pkcs11_object& object) {
    const pkcs11_attribute* name = object.attributes.find(VCOS_CKA_FILE_NAME);
    if (name == nullptr) return {};
    const char* text = reinterpret_cast<const char*>(name->value.data());
    return std::string(text, strnlen(text, name->value.size()));
}

// "_" and the label's first 16 characters, for a non-empty label of at most 64 bytes.
std::string label_part(const pkcs11_object& object) {
    const pkcs11_attribute* label = object.attributes.find(CKA_LABEL);
    if (label == nullptr || label->value.empty() || label->value.size() > kLabelLimit) return {};
    const char* text = reinterpret_cast<const char*>(label->value.data());
    // The label need not end with a NUL, so the scan stops at the attribute's size.
    const size_t n = strnlen(text, label->value.size());
    if (n == 0) return {};
    return "_" + std::string(text, n < kLabelInName ? n : kLabelInName);
}

const std::vector<uint8_t>& value_of(const pkcs11_object& object) {
    // The shared empty vector is never destroyed, so the returned reference stays valid even while
    // statics are torn down.
    static const std::vector<uint8_t>* none = new std::vector<uint8_t>;
    const pkcs11_attribute* value = object.attributes.find(CKA_VALUE);
    return value ? value->value : *none;
}

ULONG write_header_and_value(HAPPLICATION application, const std::string& name, const pkcs11_object& object) {
    const auto header = H::from(object.attributes);
    ULONG rc = write_file(application, name, 0, header.data(), H::kSize);
    if (rc != SAR_OK) return rc;
    const std::vector<uint8_t>& value = value_of(object);
    // An empty value leaves a file of the header alone, and no write of zero bytes is sent.
    if (value.empty()) return SAR_OK;
    return write_file(application, name, H::kSize, value.data(), static_cast<ULONG>(value.size()));
}

}  // namespace

void pkcs11_data_object_manager::load(HAPPLICATION application, const char* prefix, pkcs11_object_mgr& objects) {
    std::vector<char> listing;
    if (list_files(application, &listing) != SAR_OK || listing.empty()) return;
    for (const std::string& name : listing_names(listing.data(), listing.size())) {
        if (name.find(prefix) == std::string::npos) continue;
        std::vector<uint8_t> header;
        if (read_file(application, name, 0, H::kSize, &header) != SAR_OK || header.size() < H::kSize) continue;
        auto object = pkcs11_object::build(CKO_DATA, nullptr, 0, 0);
        H::to(header.data(), object->attributes);
        // Rewriting, value loading and deletion find the file through this attribute.
        object->attributes.set(VCOS_CKA_FILE_NAME, name.data(), name.size());
        objects.add(std::move(object));
    }
}

CK_RV pkcs11_data_object_manager::write_file_of(HAPPLICATION application, pkcs11_object& object, std::string* name) {
    const size_t value_size = value_of(object).size();
    // Checked before anything is created: 65535 less the 52 header bytes leaves 65483 for the
    // value, which also keeps the sum below within ULONG.
    if (value_size > kValueLimit) return CKR_DATA_LEN_RANGE;
    // The stored length is always the value's: the header and the file never disagree.
    object.attributes.set_ulong(CKA_VALUE_LEN, value_size);
    const bool is_private = object.is_private();
    std::vector<char> listing;
    ULONG rc = list_files(application, &listing);
    if (rc != SAR_OK) return rc;
    *name = numbered_name(listing.data(), listing.size(), is_private ? kPrivatePrefix : kPublicPrefix) +
            label_part(object);
    const ULONG rights = is_private ? kUserRights : kPublicRights;
    // The file gets its exact size at creation: a 100-byte value needs 152 bytes. rewrite()
    // compares against this size to decide whether the file can be used again.
    rc = SKF_CreateFile(application, &(*name)[0], static_cast<ULONG>(H::kSize + value_size), rights, rights);
    if (rc != SAR_OK) return rc;
    rc = write_header_and_value(application, *name, object);
    if (rc != SAR_OK) SKF_DeleteFile(application, &(*name)[0]);  // no half-written object stays behind
    return rc;
}

CK_RV pkcs11_data_object_manager::write_new(HAPPLICATION application, pkcs11_object& object) {
    std::string name;
    CK_RV rv = write_file_of(application, object, &name);
    // Set only after the whole file is written, so a failed write leaves the object's name as it
    // was.
    if (rv == CKR_OK) object.attributes.set(VCOS_CKA_FILE_NAME, name.data(), name.size());
    return rv;
}

// An object whose value has not been loaded counts as having an empty one, so load_value() comes
// first when the stored value is to be kept.
CK_RV pkcs11_data_object_manager::rewrite(HAPPLICATION application, pkcs11_object& object) {
    const std::string name = file_name_of(object);
    if (name.empty()) return CKR_ATTRIBUTE_TYPE_INVALID;
    ULONG size = 0;
    ULONG rc = file_size(application, name, &size);
    if (rc != SAR_OK) return rc;
    const size_t value_size = value_of(object).size();
    // The sizes are unsigned, so the first test must come before the subtraction.
    if (size >= H::kSize && size - H::kSize == value_size) {
        object.attributes.set_ulong(CKA_VALUE_LEN, value_size);
        rc = write_header_and_value(application, name, object);
        return rc != SAR_OK ? rc : file_size(application, name, &size);
    }
    // Another length: a new file of the right size replaces the old one.
    std::string fresh;
    // The new file is complete before the old one is deleted; a failure up to here leaves the old
    // file in place.
    CK_RV rv = write_file_of(application, object, &fresh);
    if (rv != CKR_OK) return rv;
    rc = SKF_DeleteFile(application, const_cast<char*>(name.c_str()));
    if (rc != SAR_OK) {
        // The old file remains and the object still names it, so the new copy is removed.
        SKF_DeleteFile(application, &fresh[0]);
        return rc;
    }
    object.attributes.set(VCOS_CKA_FILE_NAME, fresh.data(), fresh.size());
    return CKR_OK;
}

CK_RV pkcs11_data_object_manager::load_value(HAPPLICATION application, pkcs11_object& object) {
    if (!value_of(object).empty()) return CKR_OK;
    CK_ULONG length = 0;
    CK_RV rv = object.attributes.read_ulong(CKA_VALUE_LEN, &length);
    if (rv != CKR_OK) return rv;
    const std::string name = file_name_of(object);
    if (name.empty()) return CKR_ATTRIBUTE_TYPE_INVALID;
    ULONG size = 0;
    ULONG rc = file_size(application, name, &size);
    if (rc != SAR_OK) return rc;
    // The header's length is checked against the file before it sizes a buffer: a 152-byte file
    // allows up to 100.
    if (size < H::kSize || length > size - H::kSize) return CKR_DATA_LEN_RANGE;
    std::vector<uint8_t> value;
    rc = read_file(application, name, H::kSize, static_cast<ULONG>(length), &value);
    if (rc != SAR_OK) return rc;
    // A short read is refused whole, and the object stays without a value.
    if (value.size() < length) return CKR_DATA_LEN_RANGE;
    object.attributes.set(CKA_VALUE, value.data(), value.size());
    return CKR_OK;
}

CK_RV pkcs11_data_object_manager::delete_file(HAPPLICATION application, const pkcs11_object& object) {
    const std::string name = file_name_of(object);
    if (name.empty()) return CKR_ATTRIBUTE_TYPE_INVALID;
    return SKF_DeleteFile(application, const_cast<char*>(name.c_str()));
}

}  // namespace pkcs11
