// CKM_RSA_X9_31 and its key-pair generation: X9.31 blocks of the caller's bytes padded on the host
// and signed raw on the token. The SHA-1 variant pads a host digest with its identifier byte.
#pragma once

#include "pkcs11/contexts/host_digest.h"
#include "pkcs11/contexts/token_rsa_ctx.h"

namespace pkcs11 {

class pkcs11_hardware_rsa_x931_ctx : public token_rsa_ctx {
public:
    pkcs11_hardware_rsa_x931_ctx(pkcs11_token& token, const CK_MECHANISM& mechanism, const pkcs11_object* key);

    CK_RV decrypt_init() override { return start_with(CKO_PRIVATE_KEY); }
    CK_RV sign_init() override { return start_payload(CKO_PRIVATE_KEY); }
    CK_RV sign_update(const CK_BYTE* in, CK_ULONG in_length) override;
    CK_RV sign_final(CK_BYTE* out, CK_ULONG* out_length) override;
    CK_RV verify_init() override { return start_payload(CKO_PUBLIC_KEY); }
    CK_RV verify_update(const CK_BYTE* in, CK_ULONG in_length) override { return sign_update(in, in_length); }
    CK_RV verify_final(const CK_BYTE* signature, CK_ULONG signature_length) override;
    CK_RV generate_key_pair(pkcs11_object& public_key, pkcs11_object& private_key) override;

protected:
    // 128 for the caller's bytes, else the identifier of the host digest.
    virtual ULONG hash_algorithm() const { return 128; }

private:
    CK_RV start_payload(CK_OBJECT_CLASS object_class);
    // The payload: the buffered bytes, or the finished digest.
    CK_RV payload(std::vector<uint8_t>* out);

    host_digest digest_;
    std::vector<uint8_t> digested_;
};

}  // namespace pkcs11
