// VCOS_CKM_SM3: SM3 on the host, and its key derivation.
#pragma once

#include "pkcs11/contexts/digest_ctx.h"
#include "pkcs11/hash/sm3.h"

namespace pkcs11 {

class pkcs11_soft_sm3_ctx : public digest_ctx {
public:
    using digest_ctx::digest_ctx;

    CK_RV digest_init() override;
    CK_RV digest_update(const CK_BYTE* in, CK_ULONG in_length) override;
    CK_RV digest_final(CK_BYTE* out, CK_ULONG* out_length) override;
    CK_RV digest(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) override;

private:
    sm3_context sm3_;
};

}  // namespace pkcs11
