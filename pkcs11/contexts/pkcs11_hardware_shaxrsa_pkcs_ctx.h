// PKCS#1 v1.5 signatures over a host digest (CKM_SHA1/SHA256/SHA384/SHA512_RSA_PKCS): the message
// is hashed on the host, its DigestInfo signed and verified with the token's key.
#pragma once

#include "pkcs11/contexts/host_digest.h"
#include "pkcs11/contexts/pkcs11_algo.h"
#include "pkcs11/contexts/token_rsa_ctx.h"

namespace pkcs11 {

class pkcs11_hardware_shaxrsa_pkcs_ctx : public token_rsa_ctx {
public:
    pkcs11_hardware_shaxrsa_pkcs_ctx(pkcs11_token& token, const CK_MECHANISM& mechanism, const pkcs11_object* key);

    CK_RV sign_init() override { return start_digest(CKO_PRIVATE_KEY); }
    CK_RV sign_update(const CK_BYTE* in, CK_ULONG in_length) override;
    CK_RV sign_final(CK_BYTE* out, CK_ULONG* out_length) override;
    CK_RV verify_init() override { return start_digest(CKO_PUBLIC_KEY); }
    CK_RV verify_update(const CK_BYTE* in, CK_ULONG in_length) override { return sign_update(in, in_length); }
    CK_RV verify_final(const CK_BYTE* signature, CK_ULONG signature_length) override;

private:
    CK_RV start_digest(CK_OBJECT_CLASS object_class);
    // The DigestInfo of the finished digest, in the buffer.
    CK_RV finish_digest();

    pkcs11_algo algo_;
    host_digest digest_;
    bool digested_ = false;
};

}  // namespace pkcs11
