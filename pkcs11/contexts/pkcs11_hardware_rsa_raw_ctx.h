// CKM_RSA_X_509: unpadded RSA of k bytes on the token.
#pragma once

#include "pkcs11/contexts/token_rsa_ctx.h"

namespace pkcs11 {

// The caller supplies the whole block: with a k of 128, a 127-byte message is refused, not filled
// up with a zero.
class pkcs11_hardware_rsa_raw_ctx : public token_rsa_ctx {
public:
    pkcs11_hardware_rsa_raw_ctx(pkcs11_token& token, const CK_MECHANISM& mechanism, const pkcs11_object* key)
        : token_rsa_ctx(token, mechanism, key, 128) {}

    CK_RV encrypt(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) override;
    CK_RV decrypt_init() override { return start_with(CKO_PRIVATE_KEY); }
    CK_RV decrypt(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) override;
    CK_RV sign_init() override;
    CK_RV sign_update(const CK_BYTE* in, CK_ULONG in_length) override;
    CK_RV sign_final(CK_BYTE* out, CK_ULONG* out_length) override;
    // Verification gathers the message just as signing does; the two differ only in the final
    // step, where the signature is opened and compared with the buffer.
    CK_RV verify_init() override { return sign_init(); }
    CK_RV verify_update(const CK_BYTE* in, CK_ULONG in_length) override { return sign_update(in, in_length); }
    CK_RV verify_final(const CK_BYTE* signature, CK_ULONG signature_length) override;
};

}  // namespace pkcs11
