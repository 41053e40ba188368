/*
 * Runs the object calls against the token's object list. A call on an existing object goes from
 * handle lookup to the access or read rule, and a change must also pass check_changes before it
 * reaches the attributes. Creating and copying build a separate object first, judge it as it
 * stands after the template, and only then hand it to store_object. Refusals therefore come before
 * the attributes of a listed object are altered, and callers depend on that order.
 */
#include "pkcs11/object_calls/object_calls.h"

#include <cstring>

#include "pkcs11/object_calls/attribute_changes.h"
#include "pkcs11/object_calls/visible_object.h"
#include "pkcs11/objects/object_rules.h"
#include "pkcs11/objects/object_template.h"
#include "pkcs11/objects/pkcs11_object_verifier.h"
#include "pkcs11/objects/vendor_attributes.h"
#include "pkcs11/token/token_objects.h"

namespace pkcs11 {
namespace {

// Types whose value may have to be read from the token first.
constexpr CK_ATTRIBUTE_TYPE kStoredValues[] = {CKA_VALUE, CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_EC_POINT,
                                               VCOS_CKA_SM2_Z};

bool asks_stored_value(const CK_ATTRIBUTE* entries, CK_ULONG count) {
    for (CK_ATTRIBUTE_TYPE type : kStoredValues)
        if (template_entry(entries, count, type)) return true;
    return false;
}

// One entry of C_GetAttributeValue; CKR_OK or the entry's failure.
CK_RV read_entry(const pkcs11_object& object, CK_ATTRIBUTE& entry) {
    // The checks run from missing to sensitive to length, so a refused entry reports
    // CK_UNAVAILABLE_INFORMATION and not even the value's size.
    const pkcs11_attribute* attribute = object.attributes.find(entry.type);
    if (attribute == nullptr) {
        entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    if (is_sensitive_attribute(entry.type) && object.is_sensitive()) {
        entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_ATTRIBUTE_SENSITIVE;
    }
    const CK_ULONG length = attribute->value.size();
    // A null pValue is a length query: the caller learns the size, allocates, and calls again.
    if (entry.pValue == nullptr) {
        entry.ulValueLen = length;
        return CKR_OK;
    }
    // A short buffer receives no partial value: with 10 bytes offered for a 16-byte value, nothing
    // is copied and the length becomes CK_UNAVAILABLE_INFORMATION.
    if (entry.ulValueLen < length) {
        entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_BUFFER_TOO_SMALL;
    }
    if (length) std::memcpy(entry.pValue, attribute->value.data(), length);
    entry.ulValueLen = length;
    return CKR_OK;
}

}  // namespace

CK_RV create_object(pkcs11_session& session, pkcs11_token& token, const CK_ATTRIBUTE* entries, CK_ULONG count,
                    CK_OBJECT_HANDLE* handle) {
    CK_RV rv = check_template(entries, count);
    if (rv != CKR_OK || handle == nullptr) return CKR_ARGUMENTS_BAD;
    // A CKA_CLASS that is missing or has the wrong length leaves kUnknownClass here. No defaults
    // exist for that class, so build returns null and the call ends with CKR_TEMPLATE_INCOMPLETE.
    CK_ULONG object_class = pkcs11_object::kUnknownClass;
    template_ulong(entries, count, CKA_CLASS, &object_class);
    auto object = pkcs11_object::build(object_class, entries, count, session.handle);
    if (object == nullptr) return CKR_TEMPLATE_INCOMPLETE;
    // The rule needs the finished object because its kind comes from CKA_TOKEN and CKA_PRIVATE
    // after defaults and template. For example, CKA_TOKEN true on a public key gives kind 3, which
    // level 0 may not create.
    if (!may_access(session.access_level(), *object)) return CKR_SESSION_READ_ONLY;
    rv = object->verifier()->check_create();
    if (rv != CKR_OK) return rv;
    if (object_class == CKO_PUBLIC_KEY) object->attributes.set_bool(CKA_LOCAL, false);
    // These flags are written after the template, so they replace both the class defaults (true
    // for the last two) and whatever the caller supplied. A key brought in from outside can't
    // claim a history the token didn't witness.
    if (object_class == CKO_PRIVATE_KEY || object_class == CKO_SECRET_KEY) {
        object->attributes.set_bool(CKA_LOCAL, false);
        object->attributes.set_bool(CKA_ALWAYS_SENSITIVE, false);
        object->attributes.set_bool(CKA_NEVER_EXTRACTABLE, false);
    }
    ensure_objects_loaded(token, entries, count);
    return store_object(token, std::move(object), handle);
}

CK_RV copy_object(pkcs11_session& session, pkcs11_token& token, CK_OBJECT_HANDLE original,
                  const CK_ATTRIBUTE* entries, CK_ULONG count, CK_OBJECT_HANDLE* handle) {
    if (check_template(entries, count) != CKR_OK || handle == nullptr) return CKR_ARGUMENTS_BAD;
    pkcs11_object* source = find_visible(session, token, original);
    if (source == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    // Copying needs the access rule on the source, not just the read rule. A read-only user
    // session (level 2) can see a token object but is refused here, even if the copy would be a
    // session object.
    if (!may_access(session.access_level(), *source)) return CKR_ATTRIBUTE_READ_ONLY;
    CK_RV rv = check_changes(session.access_level(), *source, entries, count);
    if (rv != CKR_OK) return rv;
    if (source->object_class() == CKO_DATA && source->is_token()) {
        rv = load_object_value(token, *source);  // the copy gets a file of its own
        if (rv != CKR_OK) return rv;
    }
    auto copy = pkcs11_object::copy_of(*source);
    copy->apply(entries, count);
    // The copied attributes include the source's file name; left in place, the copy would still
    // refer to the original's file.
    copy->attributes.remove(VCOS_CKA_FILE_NAME);
    // The template may have changed CKA_TOKEN or CKA_PRIVATE, so the copy can be of another kind
    // than the source and has to pass the access rule itself.
    if (!may_access(session.access_level(), *copy)) return CKR_SESSION_READ_ONLY;
    // A stored copy would share the original's container half.
    const CK_OBJECT_CLASS object_class = copy->object_class();
    if (copy->is_token() && (object_class == CKO_CERTIFICATE || object_class == CKO_PRIVATE_KEY))
        return CKR_TEMPLATE_INCONSISTENT;
    return store_object(token, std::move(copy), handle);
}

CK_RV destroy_object_call(pkcs11_session& session, pkcs11_token& token, CK_OBJECT_HANDLE handle) {
    pkcs11_object* object = find_visible(session, token, handle);
    if (object == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    if (!may_access(session.access_level(), *object)) return CKR_ATTRIBUTE_READ_ONLY;
    return destroy_object(token, *object);
}

CK_RV object_size(pkcs11_session& session, pkcs11_token& token, CK_OBJECT_HANDLE handle, CK_ULONG* size) {
    pkcs11_object* object = find_visible(session, token, handle);
    if (object == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    if (size == nullptr) return CKR_ARGUMENTS_BAD;
    *size = object->attributes.record_size();
    return CKR_OK;
}

CK_RV get_attributes(pkcs11_session& session, pkcs11_token& token, CK_OBJECT_HANDLE handle, CK_ATTRIBUTE* entries,
                     CK_ULONG count) {
    // The plain lookup, unlike find_visible, keeps two cases apart: an unknown handle gives
    // CKR_OBJECT_HANDLE_INVALID, an unreadable object CKR_ATTRIBUTE_SENSITIVE.
    pkcs11_object* object = token.objects.find(handle);
    if (object == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    if (!may_read(session.access_level(), *object)) return CKR_ATTRIBUTE_SENSITIVE;
    if (asks_stored_value(entries, count)) load_object_value(token, *object);
    CK_RV result = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_RV rv = read_entry(*object, entries[i]);
        // A failing entry doesn't stop the loop, so the remaining entries are still filled in. If
        // several fail, the last failure is the one returned.
        if (rv != CKR_OK) result = rv;
    }
    return result;
}

CK_RV set_attributes(pkcs11_session& session, pkcs11_token& token, CK_OBJECT_HANDLE handle,
                     const CK_ATTRIBUTE* entries, CK_ULONG count) {
    if (check_template(entries, count) != CKR_OK) return CKR_ARGUMENTS_BAD;
    pkcs11_object* object = find_visible(session, token, handle);
    if (object == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    if (!may_access(session.access_level(), *object)) return CKR_ATTRIBUTE_READ_ONLY;
    // An object without CKA_MODIFIABLE counts as modifiable.
    if (!object->attributes.read_bool(CKA_MODIFIABLE, true)) return CKR_ATTRIBUTE_READ_ONLY;
    CK_RV rv = check_changes(session.access_level(), *object, entries, count);
    if (rv != CKR_OK) return rv;
    if (object->object_class() == CKO_DATA && object->is_token()) {
        rv = load_object_value(token, *object);  // the rewrite writes header and value together
        if (rv != CKR_OK) return rv;
    }
    // This must be a copy, not a reference, because apply edits the same vector that all()
    // exposes.
    const std::vector<pkcs11_attribute> before = object->attributes.all();
    object->apply(entries, count);
    rv = rewrite_object(token, *object);
    if (rv != CKR_OK) object->attributes.assign(before);  // memory stays as the token holds it
    return rv;
}

}  // namespace pkcs11
