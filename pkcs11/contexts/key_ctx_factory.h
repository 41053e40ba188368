// The context of a mechanism for a key, or none when the library has no context for it.
#pragma once

#include <memory>

#include "pkcs11/contexts/pkcs11_key_ctx.h"

namespace pkcs11 {

// key may be null (digests, key-pair generation). RC2 and RC4 refuse a token object as key.
std::unique_ptr<pkcs11_key_ctx> create_key_ctx(pkcs11_token& token, const CK_MECHANISM& mechanism,
                                               const pkcs11_object* key);

}  // namespace pkcs11
