// What the RSA contexts share: the token RSA handler, the collected message, the key class check
// of an init, and sign and verify as init, update and final in turn.
#pragma once

#include "pkcs11/contexts/operation_buffer.h"
#include "pkcs11/contexts/pkcs11_key_ctx.h"
#include "pkcs11/handlers/pkcs11_token_rsa_handler.h"

namespace pkcs11 {

class token_rsa_ctx : public pkcs11_key_ctx {
public:
    token_rsa_ctx(pkcs11_token& token, const CK_MECHANISM& mechanism, const pkcs11_object* key, ULONG hash);

    CK_RV sign(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) override;
    CK_RV verify(const CK_BYTE* data, CK_ULONG length, const CK_BYTE* signature, CK_ULONG signature_length) override;

protected:
    // Starts with an empty buffer when the key has the class (else CKR_TEMPLATE_INCONSISTENT).
    CK_RV start_with(CK_OBJECT_CLASS object_class);
    // The modulus length in bytes.
    size_t k() const;
    // Raw RSA of k bytes into out: the public or the private operation.
    CK_RV raw(bool public_key, const uint8_t* in, size_t length, uint8_t* out);

    pkcs11_token_rsa_handler handler_;
    operation_buffer buffer_;
};

}  // namespace pkcs11
