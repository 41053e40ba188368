// MD5 and the SHA family digested on the token, and their key derivations.
#pragma once

#include "pkcs11/contexts/digest_ctx.h"
#include "pkcs11/handlers/pkcs11_token_digest_handler.h"

namespace pkcs11 {

class pkcs11_tealkey_hash_ctx : public digest_ctx {
public:
    pkcs11_tealkey_hash_ctx(pkcs11_token& token, const CK_MECHANISM& mechanism, const pkcs11_object* key)
        : digest_ctx(token, mechanism, key), handler_(token) {}

    CK_RV digest_init() override;
    CK_RV digest_update(const CK_BYTE* in, CK_ULONG in_length) override;
    CK_RV digest_final(CK_BYTE* out, CK_ULONG* out_length) override;
    CK_RV digest(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) override;

private:
    pkcs11_token_digest_handler handler_;
};

}  // namespace pkcs11
