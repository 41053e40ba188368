// CKM_SHA1_RSA_X9_31: the X9.31 context over a host SHA-1 digest with its identifier byte.
#pragma once

#include "pkcs11/contexts/pkcs11_hardware_rsa_x931_ctx.h"

namespace pkcs11 {

class pkcs11_hardware_rsa_sha_x931_ctx : public pkcs11_hardware_rsa_x931_ctx {
public:
    using pkcs11_hardware_rsa_x931_ctx::pkcs11_hardware_rsa_x931_ctx;

protected:
    ULONG hash_algorithm() const override { return 0x2; }
};

}  // namespace pkcs11
