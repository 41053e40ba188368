// What the digest contexts share: the digest length rule of final and one-shot, and key derivation
// by digesting the base key's value.
#pragma once

#include "pkcs11/contexts/pkcs11_algo.h"
#include "pkcs11/contexts/pkcs11_key_ctx.h"

namespace pkcs11 {

class digest_ctx : public pkcs11_key_ctx {
public:
    digest_ctx(pkcs11_token& token, const CK_MECHANISM& mechanism, const pkcs11_object* key)
        : pkcs11_key_ctx(token, mechanism, key), algo_(mechanism.mechanism, nullptr) {}

    // The base key's value digested; the new key takes as many bytes as its type or CKA_VALUE_LEN
    // asks, zeros behind the digest.
    CK_RV derive_key(pkcs11_object& key) override;

protected:
    pkcs11_algo algo_;
};

}  // namespace pkcs11
