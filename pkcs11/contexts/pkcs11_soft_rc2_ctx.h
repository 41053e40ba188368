// CKM_RC2_ECB and CKM_RC2_CBC on the host, and RC2 key generation.
#pragma once

#include "pkcs11/contexts/host_block_ctx.h"

namespace pkcs11 {

class pkcs11_soft_rc2_ctx : public host_block_ctx {
public:
    using host_block_ctx::host_block_ctx;

protected:
    CK_RV start_algorithm(bool encrypt) override;
};

}  // namespace pkcs11
