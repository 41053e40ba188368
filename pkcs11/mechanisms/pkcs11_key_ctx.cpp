#include "pkcs11/mechanisms/pkcs11_key_ctx.h"

namespace pkcs11 {

// No mechanism has a context in this library yet.
std::unique_ptr<pkcs11_key_ctx> create_key_ctx(pkcs11_token&, const CK_MECHANISM&, pkcs11_object*) {
    return nullptr;
}

}  // namespace pkcs11
