// What the RSA contexts share: the token RSA handler, the modulus length and raw RSA of k bytes.
#pragma once

#include "pkcs11/contexts/token_key_ctx.h"
#include "pkcs11/handlers/pkcs11_token_rsa_handler.h"

namespace pkcs11 {

class token_rsa_ctx : public token_key_ctx {
public:
    token_rsa_ctx(pkcs11_token& token, const CK_MECHANISM& mechanism, const pkcs11_object* key, ULONG hash);

protected:
    // The modulus length in bytes.
    size_t k() const;
    // Raw RSA of k bytes into out: the public or the private operation.
    CK_RV raw(bool public_key, const uint8_t* in, size_t length, uint8_t* out);

    pkcs11_token_rsa_handler handler_;
};

}  // namespace pkcs11
