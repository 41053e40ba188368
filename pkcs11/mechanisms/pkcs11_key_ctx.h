// The operation context of a mechanism as the key calls use it: key generation, wrapping,
// unwrapping and derivation on objects the calls have built and checked.
#pragma once

#include <memory>

#include "pkcs11/frame/ck.h"

namespace pkcs11 {

class pkcs11_object;
class pkcs11_token;

class pkcs11_key_ctx {
public:
    virtual ~pkcs11_key_ctx() = default;
    virtual CK_RV generate_key(pkcs11_object&) { return CKR_MECHANISM_INVALID; }
    virtual CK_RV generate_key_pair(pkcs11_object&, pkcs11_object&) { return CKR_MECHANISM_INVALID; }
    virtual CK_RV wrap_key(pkcs11_object&, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_MECHANISM_INVALID; }
    virtual CK_RV unwrap_key(const CK_BYTE*, CK_ULONG, pkcs11_object&) { return CKR_MECHANISM_INVALID; }
    virtual CK_RV derive_key(pkcs11_object&) { return CKR_MECHANISM_INVALID; }
};

// The context of a mechanism of the token's table, with its key object (null for none); null when
// the library has no context for it.
std::unique_ptr<pkcs11_key_ctx> create_key_ctx(pkcs11_token& token, const CK_MECHANISM& mechanism,
                                               pkcs11_object* key);

}  // namespace pkcs11
