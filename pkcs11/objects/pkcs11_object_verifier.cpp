/*
 * Checks an object's attributes against fixed lists for its class: types that must be present,
 * types that must be absent, and types that may be changed later. for_class picks a subclass by
 * object class, the subclass's constructor only binds its row of one shared table, and the base
 * class does the checking through run. A verifier copies nothing: it holds references to the
 * object and the row, so the object must outlive it.
 */
#include "pkcs11/objects/pkcs11_object_verifier.h"

#include <algorithm>

#include "pkcs11/objects/pkcs11_object.h"

namespace pkcs11 {
namespace {

// The rules of each class. On the heap for the process, never destroyed: a host's threads may still
// create objects while the process exits.
struct verifier_tables {
    verifier_rules data;
    verifier_rules cert;
    verifier_rules public_key;
    verifier_rules private_key;
    verifier_rules secret_key;
};

// The braces follow member order: data, cert, public, private and secret key, and within each
// create, generate, third, settable. Swapping two checks still compiles but swaps their rules. An
// empty {} check requires and refuses nothing, so run passes it.
verifier_tables* make_tables() {
    // For an RSA key, a private-key template that already carries one of these key parts is
    // refused with CKR_TEMPLATE_INCONSISTENT.
    const verifier_check private_generate = {true,
                                             {},
                                             {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                                              CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT}};
    return new verifier_tables{
        {{}, {}, {}, {CKA_LABEL, CKA_VALUE, CKA_MODIFIABLE}},
        {{false, {CKA_VALUE}, {}}, {}, {}, {CKA_LABEL, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_ID, CKA_MODIFIABLE}},
        {{true, {CKA_MODULUS, CKA_PUBLIC_EXPONENT}, {}},
         {true, {CKA_MODULUS_BITS}, {}},
         {},
         {CKA_LABEL, CKA_SUBJECT, CKA_ID, CKA_ENCRYPT, CKA_WRAP, CKA_VERIFY, CKA_VERIFY_RECOVER, CKA_DERIVE,
          CKA_START_DATE, CKA_END_DATE, CKA_MODIFIABLE}},
        {{true, {CKA_MODULUS, CKA_PRIVATE_EXPONENT}, {}},
         private_generate,
         private_generate,
         {CKA_LABEL, CKA_SUBJECT, CKA_ID, CKA_SENSITIVE, CKA_DECRYPT, CKA_UNWRAP, CKA_SIGN, CKA_SIGN_RECOVER,
          CKA_DERIVE, CKA_START_DATE, CKA_END_DATE, CKA_EXTRACTABLE, CKA_MODIFIABLE}},
        {{false, {CKA_KEY_TYPE, CKA_VALUE}, {CKA_VALUE_LEN, CKA_LOCAL, CKA_KEY_GEN_MECHANISM}},
         {false, {}, {CKA_VALUE}},
         {false, {CKA_KEY_TYPE}, {CKA_VALUE, CKA_LOCAL, CKA_KEY_GEN_MECHANISM}},
         {CKA_LABEL, CKA_TRUSTED, CKA_ID, CKA_SENSITIVE, CKA_ENCRYPT, CKA_DECRYPT, CKA_WRAP, CKA_UNWRAP, CKA_SIGN,
          CKA_VERIFY, CKA_DERIVE, CKA_START_DATE, CKA_END_DATE, CKA_EXTRACTABLE, CKA_MODIFIABLE}}};
}

// Built on the first call; C++ makes the initialisation of a local static thread-safe.
const verifier_tables& tables() {
    static const verifier_tables* kept = make_tables();
    return *kept;
}

}  // namespace

std::unique_ptr<pkcs11_object_verifier> pkcs11_object_verifier::for_class(CK_OBJECT_CLASS object_class,
                                                                          const pkcs11_object& object) {
    switch (object_class) {
        case CKO_DATA: return std::make_unique<pkcs11_object_verifier_data>(object);
        case CKO_CERTIFICATE: return std::make_unique<pkcs11_object_verifier_cert>(object);
        case CKO_PUBLIC_KEY: return std::make_unique<pkcs11_object_verifier_public_key>(object);
        case CKO_PRIVATE_KEY: return std::make_unique<pkcs11_object_verifier_private_key>(object);
        case CKO_SECRET_KEY: return std::make_unique<pkcs11_object_verifier_secret_key>(object);
        default: return nullptr;
    }
}

// A type outside the list is refused: CKA_VALUE is listed for data objects but for no other class.
bool pkcs11_object_verifier::settable(CK_ATTRIBUTE_TYPE type) const {
    return std::find(rules_.settable.begin(), rules_.settable.end(), type) != rules_.settable.end();
}

CK_RV pkcs11_object_verifier::run(const verifier_check& check) const {
    if (check.rsa_only) {
        CK_ULONG key_type = 0;
        // Without a readable key type the rule cannot be chosen, so the read's error becomes the
        // result.
        CK_RV rv = object_.attributes.read_ulong(CKA_KEY_TYPE, &key_type);
        if (rv != CKR_OK) return rv;
        if (key_type != CKK_RSA) return CKR_OK;
    }
    // Required types are tested first. A secret key created with CKA_KEY_TYPE and CKA_VALUE_LEN
    // but no CKA_VALUE breaks both lists and gets CKR_TEMPLATE_INCOMPLETE.
    for (CK_ATTRIBUTE_TYPE type : check.required)
        if (!object_.attributes.has(type)) return CKR_TEMPLATE_INCOMPLETE;
    for (CK_ATTRIBUTE_TYPE type : check.absent)
        if (object_.attributes.has(type)) return CKR_TEMPLATE_INCONSISTENT;
    return CKR_OK;
}

pkcs11_object_verifier_data::pkcs11_object_verifier_data(const pkcs11_object& object)
    : pkcs11_object_verifier(object, tables().data) {}
pkcs11_object_verifier_cert::pkcs11_object_verifier_cert(const pkcs11_object& object)
    : pkcs11_object_verifier(object, tables().cert) {}
pkcs11_object_verifier_public_key::pkcs11_object_verifier_public_key(const pkcs11_object& object)
    : pkcs11_object_verifier(object, tables().public_key) {}
pkcs11_object_verifier_private_key::pkcs11_object_verifier_private_key(const pkcs11_object& object)
    : pkcs11_object_verifier(object, tables().private_key) {}
pkcs11_object_verifier_secret_key::pkcs11_object_verifier_secret_key(const pkcs11_object& object)
    : pkcs11_object_verifier(object, tables().secret_key) {}

}  // namespace pkcs11
