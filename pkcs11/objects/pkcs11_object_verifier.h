// The template checks of an object's class: what creation and generation need or refuse, and
// which types C_SetAttributeValue may change. One verifier per object, chosen by its class.
#pragma once

#include <memory>
#include <vector>

#include "pkcs11/frame/ck.h"

namespace pkcs11 {

class pkcs11_object;

// One check: types that must be present (else CKR_TEMPLATE_INCOMPLETE) and types that must be
// absent (else CKR_TEMPLATE_INCONSISTENT); an RSA-only check passes keys of other types.
struct verifier_check {
    bool rsa_only = false;
    std::vector<CK_ATTRIBUTE_TYPE> required;
    std::vector<CK_ATTRIBUTE_TYPE> absent;
};

struct verifier_rules {
    verifier_check create;
    verifier_check generate;
    verifier_check third;  // kept with its rules; no call of the library uses it
    std::vector<CK_ATTRIBUTE_TYPE> settable;
};

class pkcs11_object_verifier {
public:
    // The verifier of the object's class, or null for a class without one.
    static std::unique_ptr<pkcs11_object_verifier> for_class(CK_OBJECT_CLASS object_class,
                                                             const pkcs11_object& object);
    virtual ~pkcs11_object_verifier() = default;

    virtual CK_RV check_create() const { return run(rules_.create); }
    virtual CK_RV check_generate() const { return run(rules_.generate); }
    virtual CK_RV check_third() const { return run(rules_.third); }
    virtual bool settable(CK_ATTRIBUTE_TYPE type) const;

protected:
    pkcs11_object_verifier(const pkcs11_object& object, const verifier_rules& rules)
        : object_(object), rules_(rules) {}

private:
    CK_RV run(const verifier_check& check) const;

    const pkcs11_object& object_;
    const verifier_rules& rules_;
};

class pkcs11_object_verifier_data : public pkcs11_object_verifier {
public:
    explicit pkcs11_object_verifier_data(const pkcs11_object& object);
};

class pkcs11_object_verifier_cert : public pkcs11_object_verifier {
public:
    explicit pkcs11_object_verifier_cert(const pkcs11_object& object);
};

class pkcs11_object_verifier_public_key : public pkcs11_object_verifier {
public:
    explicit pkcs11_object_verifier_public_key(const pkcs11_object& object);
};

class pkcs11_object_verifier_private_key : public pkcs11_object_verifier {
public:
    explicit pkcs11_object_verifier_private_key(const pkcs11_object& object);
};

class pkcs11_object_verifier_secret_key : public pkcs11_object_verifier {
public:
    explicit pkcs11_object_verifier_secret_key(const pkcs11_object& object);
};

}  // namespace pkcs11
