// Wrapping and unwrapping with a cipher context: the key's value through the context's one-shot
// encryption, and the plaintext of a wrapped key into the new object by its class.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pkcs11/contexts/pkcs11_key_ctx.h"

namespace pkcs11 {

// encrypt_init, then the one-shot encryption of the key's CKA_VALUE into out.
CK_RV wrap_by_encryption(pkcs11_key_ctx& ctx, const pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_length);
// decrypt_init, the one-shot decryption into a buffer of the wrapped length, then take_unwrapped.
CK_RV unwrap_by_decryption(pkcs11_key_ctx& ctx, const CK_BYTE* wrapped, CK_ULONG length, pkcs11_object& key);
// The plaintext of an unwrapped key into the new object by its class: a DER RSA private key, or a
// secret key's value; CKR_WRAPPING_KEY_TYPE_INCONSISTENT for any other class.
CK_RV take_unwrapped(const uint8_t* plain, size_t length, pkcs11_object& key);

}  // namespace pkcs11
