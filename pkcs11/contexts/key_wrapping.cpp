/*
 * Moves key values through a cipher context: wrapping hands CKA_VALUE to the context's encrypt,
 * and unwrapping decrypts into a temporary buffer from which take_unwrapped fills the new key.
 */
#include "pkcs11/contexts/key_wrapping.h"

#include <algorithm>
#include <vector>

#include "pkcs11/contexts/rsa_private_der.h"

namespace pkcs11 {

CK_RV wrap_by_encryption(pkcs11_key_ctx& ctx, const pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_length) {
    const pkcs11_attribute* value = key.attributes.find(CKA_VALUE);
    if (value == nullptr) return CKR_KEY_NOT_WRAPPABLE;
    return ctx.encrypt(value->value.data(), value->value.size(), out, out_length);
}

CK_RV unwrap_by_decryption(pkcs11_key_ctx& ctx, const CK_BYTE* wrapped, CK_ULONG length, pkcs11_object& key) {
    CK_RV rv = ctx.decrypt_init();
    if (rv != CKR_OK) return rv;
    std::vector<uint8_t> plain(length);
    // Goes in as the room in plain and comes back as the plaintext's length, which may be shorter.
    CK_ULONG plain_length = length;
    if ((rv = ctx.decrypt(wrapped, length, plain.data(), &plain_length)) != CKR_OK) return rv;
    rv = take_unwrapped(plain.data(), plain_length, key);
    // Zeroed whether or not take_unwrapped accepted the plaintext.
    std::fill(plain.begin(), plain.end(), 0);
    return rv;
}

CK_RV take_unwrapped(const uint8_t* plain, size_t length, pkcs11_object& key) {
    // Starts as 0, CKO_DATA, which neither class test below accepts.
    CK_ULONG object_class = 0;
    key.attributes.read_ulong(CKA_CLASS, &object_class);
    if (object_class == CKO_PRIVATE_KEY) return import_rsa_private_der(plain, length, key);
    if (object_class != CKO_SECRET_KEY) return CKR_WRAPPING_KEY_TYPE_INCONSISTENT;
    key.attributes.set(CKA_VALUE, plain, length);
    return CKR_OK;
}

}  // namespace pkcs11
