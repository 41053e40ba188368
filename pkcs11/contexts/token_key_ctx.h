// What the RSA and SM2 contexts share: the slots they do not serve answer CKR_MECHANISM_INVALID,
// encryption starts with a public key, inits check the key's class (CKR_TEMPLATE_INCONSISTENT) and
// empty the collected message, and sign and verify run init, update and final in turn.
#pragma once

#include "pkcs11/contexts/operation_buffer.h"
#include "pkcs11/contexts/pkcs11_key_ctx.h"

namespace pkcs11 {

class token_key_ctx : public pkcs11_key_ctx {
public:
    using pkcs11_key_ctx::pkcs11_key_ctx;

    CK_RV encrypt_init() override { return start_with(CKO_PUBLIC_KEY); }
    CK_RV encrypt_update(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
    CK_RV encrypt_final(CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
    CK_RV encrypt(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
    CK_RV decrypt_init() override { return CKR_MECHANISM_INVALID; }
    CK_RV decrypt_update(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
    CK_RV decrypt_final(CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
    CK_RV decrypt(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
    CK_RV sign(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) override {
        return sign_in_steps(in, in_length, out, out_length);
    }
    CK_RV verify(const CK_BYTE* data, CK_ULONG length, const CK_BYTE* signature, CK_ULONG signature_length) override {
        return verify_in_steps(data, length, signature, signature_length);
    }
    CK_RV generate_key_pair(pkcs11_object&, pkcs11_object&) override { return CKR_MECHANISM_INVALID; }
    CK_RV wrap_key(pkcs11_object&, CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
    CK_RV unwrap_key(const CK_BYTE*, CK_ULONG, pkcs11_object&) override { return CKR_MECHANISM_INVALID; }

protected:
    // Starts with an empty buffer when the key has the class.
    CK_RV start_with(CK_OBJECT_CLASS object_class) {
        if (!key_is(object_class)) return CKR_TEMPLATE_INCONSISTENT;
        buffer_.reset();
        start();
        return CKR_OK;
    }

    operation_buffer buffer_;
};

}  // namespace pkcs11
