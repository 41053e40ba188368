/*
 * Gives derived RSA contexts one way to run the bare RSA operation through handler_. The caller
 * supplies a full block of modulus length and gets a block of the same length back.
 */
#include "pkcs11/contexts/token_rsa_ctx.h"

#include <cstring>
#include <vector>

#include "pkcs11/handlers/key_handler_support.h"

namespace pkcs11 {

token_rsa_ctx::token_rsa_ctx(pkcs11_token& token, const CK_MECHANISM& mechanism, const pkcs11_object* key, ULONG hash)
    : token_key_ctx(token, mechanism, key), handler_(token, hash) {}

// 0 without a key.
size_t token_rsa_ctx::k() const { return key_ ? rsa_key_length(*key_) : 0; }

CK_RV token_rsa_ctx::raw(bool public_key, const uint8_t* in, size_t length, uint8_t* out) {
    if (key_ == nullptr) return CKR_KEY_HANDLE_INVALID;
    if (length != k()) return CKR_DATA_LEN_RANGE;
    // The handler works in place, so it gets a copy; the caller's output is written only after the
    // whole operation has succeeded.
    std::vector<uint8_t> block(in, in + length);
    CK_ULONG block_length = length;
    CK_RV rv = public_key ? handler_.rsa_public_raw(*key_, block.data(), &block_length)
                          : handler_.rsa_private_raw(*key_, block.data(), &block_length);
    if (rv != CKR_OK) return rv;
    if (block_length != length) return CKR_DEVICE_ERROR;
    std::memcpy(out, block.data(), length);
    return CKR_OK;
}

}  // namespace pkcs11
