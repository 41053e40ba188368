// CKM_MD5_RSA_PKCS: the SHA signature context over an MD5 digest.
#pragma once

#include "pkcs11/contexts/pkcs11_hardware_shaxrsa_pkcs_ctx.h"

namespace pkcs11 {

class pkcs11_hardware_md5rsa_pkcs_ctx : public pkcs11_hardware_shaxrsa_pkcs_ctx {
public:
    using pkcs11_hardware_shaxrsa_pkcs_ctx::pkcs11_hardware_shaxrsa_pkcs_ctx;
};

}  // namespace pkcs11
