/*
 * Gives a new object its starting attributes from one static table per class. A lookup by class
 * picks the table, and its rows are written in order through the attribute manager, whose set
 * replaces an existing type. Values applied afterwards, such as a caller's template, therefore
 * override the defaults. The default label is read from the same tables, so the two can't drift
 * apart.
 */
#include "pkcs11/objects/class_defaults.h"

#include <cstring>

namespace pkcs11 {
namespace {

// The form decides which field of a row is read: number for kNumber and kZeros, text for kText,
// neither for the two booleans.
enum value_form { kFalse, kTrue, kNumber, kText, kZeros };

struct default_row {
    CK_ATTRIBUTE_TYPE type;
    value_form form;
    CK_ULONG number = 0;       // kNumber; the byte count for kZeros
    const char* text = nullptr;  // kText, stored with its NUL
};

const default_row kDataDefaults[] = {
    {CKA_CLASS, kNumber, CKO_DATA}, {CKA_TOKEN, kFalse}, {CKA_LABEL, kText, 0, "A data object"},
    {CKA_PRIVATE, kFalse},          {CKA_MODIFIABLE, kTrue}, {CKA_APPLICATION, kText, 0, ""},
    {CKA_OBJECT_ID, kZeros, 0},
};

// No CKA_CLASS here, and CKA_PRIVATE twice.
const default_row kCertificateDefaults[] = {
    {CKA_TRUSTED, kTrue}, {CKA_PRIVATE, kFalse}, {CKA_TOKEN, kFalse}, {CKA_LABEL, kText, 0, "A certificate object"},
    {CKA_PRIVATE, kFalse}, {CKA_MODIFIABLE, kTrue},
};

const default_row kPublicKeyDefaults[] = {
    {CKA_CLASS, kNumber, CKO_PUBLIC_KEY}, {CKA_TOKEN, kFalse}, {CKA_LABEL, kText, 0, "A public object"},
    {CKA_PRIVATE, kFalse}, {CKA_MODIFIABLE, kTrue}, {CKA_KEY_TYPE, kNumber, CKK_RSA}, {CKA_SUBJECT, kZeros, 0},
    {CKA_START_DATE, kZeros, 8}, {CKA_END_DATE, kZeros, 8}, {CKA_DERIVE, kFalse}, {CKA_ENCRYPT, kTrue},
    {CKA_VERIFY, kTrue}, {CKA_VERIFY_RECOVER, kTrue}, {CKA_WRAP, kTrue}, {CKA_TRUSTED, kFalse},
};

// Both CKA_SENSITIVE true and CKA_EXTRACTABLE false make is_sensitive() hold, so a template has to
// reverse both before the private parts can be read out.
const default_row kPrivateKeyDefaults[] = {
    {CKA_CLASS, kNumber, CKO_PRIVATE_KEY}, {CKA_TOKEN, kFalse}, {CKA_LABEL, kText, 0, "A private object"},
    {CKA_PRIVATE, kTrue}, {CKA_MODIFIABLE, kTrue}, {CKA_KEY_TYPE, kNumber, CKK_RSA}, {CKA_START_DATE, kZeros, 8},
    {CKA_END_DATE, kZeros, 8}, {CKA_DERIVE, kFalse}, {CKA_SUBJECT, kZeros, 0}, {CKA_SENSITIVE, kTrue},
    {CKA_DECRYPT, kTrue}, {CKA_SIGN, kTrue}, {CKA_SIGN_RECOVER, kTrue}, {CKA_UNWRAP, kTrue},
    {CKA_EXTRACTABLE, kFalse}, {CKA_ALWAYS_SENSITIVE, kTrue}, {CKA_NEVER_EXTRACTABLE, kTrue},
    {CKA_WRAP_WITH_TRUSTED, kFalse}, {CKA_ALWAYS_AUTHENTICATE, kFalse},
};

// CKA_SENSITIVE is false here, yet CKA_EXTRACTABLE false alone makes is_sensitive() true. By
// default CKA_VALUE is thus withheld until a template sets CKA_EXTRACTABLE to true.
const default_row kSecretKeyDefaults[] = {
    {CKA_CLASS, kNumber, CKO_SECRET_KEY}, {CKA_TOKEN, kFalse}, {CKA_LABEL, kText, 0, "A secret object"},
    {CKA_PRIVATE, kFalse}, {CKA_MODIFIABLE, kTrue}, {CKA_KEY_TYPE, kNumber, CKK_RSA}, {CKA_ID, kZeros, 0},
    {CKA_START_DATE, kZeros, 8}, {CKA_END_DATE, kZeros, 8}, {CKA_DERIVE, kFalse}, {CKA_SENSITIVE, kFalse},
    {CKA_ENCRYPT, kTrue}, {CKA_DECRYPT, kTrue}, {CKA_SIGN, kFalse}, {CKA_VERIFY, kFalse}, {CKA_WRAP, kTrue},
    {CKA_UNWRAP, kTrue}, {CKA_EXTRACTABLE, kFalse}, {CKA_ALWAYS_SENSITIVE, kTrue}, {CKA_NEVER_EXTRACTABLE, kTrue},
    {CKA_TRUSTED, kFalse}, {CKA_WRAP_WITH_TRUSTED, kFalse}, {CKA_ALWAYS_AUTHENTICATE, kFalse},
};

struct class_row {
    CK_OBJECT_CLASS object_class;
    const default_row* rows;
    size_t count;
};

// The row count is deduced from the array, so rows can be added to a table without maintaining a
// number beside it.
template <size_t N>
constexpr class_row row_of(CK_OBJECT_CLASS c, const default_row (&rows)[N]) {
    return {c, rows, N};
}

// A class has to be listed here to be creatable: without a row, apply_class_defaults returns false
// and pkcs11_object::build gives null.
const class_row kClasses[] = {
    row_of(CKO_DATA, kDataDefaults),           row_of(CKO_CERTIFICATE, kCertificateDefaults),
    row_of(CKO_PUBLIC_KEY, kPublicKeyDefaults), row_of(CKO_PRIVATE_KEY, kPrivateKeyDefaults),
    row_of(CKO_SECRET_KEY, kSecretKeyDefaults),
};

void apply_row(const default_row& row, pkcs11_attribute_mgr& attributes) {
    switch (row.form) {
        case kFalse: attributes.set_bool(row.type, false); break;
        case kTrue: attributes.set_bool(row.type, true); break;
        case kNumber: attributes.set_ulong(row.type, row.number); break;
        case kText: attributes.set_text(row.type, row.text); break;
        case kZeros: {
            // This buffer bounds a kZeros row to 8 bytes; a larger number would read past it. The
            // tables use 8 for the dates and 0 for attributes that are present but empty.
            const uint8_t zeros[8] = {};
            attributes.set(row.type, zeros, row.number);
            break;
        }
    }
}

const class_row* class_of(CK_OBJECT_CLASS object_class) {
    for (const class_row& c : kClasses)
        if (c.object_class == object_class) return &c;
    return nullptr;
}

}  // namespace

bool apply_class_defaults(CK_OBJECT_CLASS object_class, pkcs11_attribute_mgr& attributes) {
    const class_row* c = class_of(object_class);
    if (c == nullptr) return false;
    // A type listed twice ends up as one attribute: the later row overwrites the value and the
    // first keeps its place in the order.
    for (size_t i = 0; i < c->count; ++i) apply_row(c->rows[i], attributes);
    return true;
}

// The returned pointer refers to the static table, so the caller must not free it.
const char* default_label(CK_OBJECT_CLASS object_class) {
    const class_row* c = class_of(object_class);
    for (size_t i = 0; c != nullptr && i < c->count; ++i)
        if (c->rows[i].type == CKA_LABEL) return c->rows[i].text;
    return nullptr;
}

}  // namespace pkcs11
