// CKM_DES3_ECB and CKM_DES3_CBC on the host (the padded mode runs on the token), with wrapping and
// unwrapping. Each operation chains through its own IV.
#pragma once

#include "pkcs11/contexts/host_block_ctx.h"

namespace pkcs11 {

class pkcs11_soft_des3_ctx : public host_block_ctx {
public:
    using host_block_ctx::host_block_ctx;

    CK_RV wrap_key(pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_length) override;
    CK_RV unwrap_key(const CK_BYTE* wrapped, CK_ULONG length, pkcs11_object& key) override;

protected:
    CK_RV start_algorithm(bool encrypt) override;
};

}  // namespace pkcs11
