// VCOS_CKM_SM2: SM2 encryption, decryption, and signatures over a caller's 32-byte value with the
// token's key; key-pair generation. The SM3-with-SM2 context signs through the same final steps.
#pragma once

#include "pkcs11/contexts/token_key_ctx.h"
#include "pkcs11/handlers/pkcs11_token_sm2_handler.h"

namespace pkcs11 {

class pkcs11_hardware_sm2 : public token_key_ctx {
public:
    pkcs11_hardware_sm2(pkcs11_token& token, const CK_MECHANISM& mechanism, const pkcs11_object* key,
                        ULONG algorithm = 128)
        : token_key_ctx(token, mechanism, key), handler_(token, algorithm) {}

    CK_RV encrypt(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) override;
    CK_RV decrypt_init() override { return start_with(CKO_PRIVATE_KEY); }
    CK_RV decrypt(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) override;
    CK_RV sign_init() override { return start_with(CKO_PRIVATE_KEY); }
    CK_RV sign_update(const CK_BYTE* in, CK_ULONG in_length) override;
    CK_RV sign_final(CK_BYTE* out, CK_ULONG* out_length) override;
    CK_RV verify_init() override { return start_with(CKO_PUBLIC_KEY); }
    CK_RV verify_update(const CK_BYTE* in, CK_ULONG in_length) override { return sign_update(in, in_length); }
    CK_RV verify_final(const CK_BYTE* signature, CK_ULONG signature_length) override;
    CK_RV generate_key_pair(pkcs11_object& public_key, pkcs11_object& private_key) override;

protected:
    // The 32-byte value to sign or verify: the buffered bytes here.
    virtual CK_RV value(uint8_t out[32]);

    pkcs11_token_sm2_handler handler_;
};

}  // namespace pkcs11
