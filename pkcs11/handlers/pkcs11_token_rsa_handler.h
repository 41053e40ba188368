// RSA on the token for the operation contexts: signatures and private operations in the key's
// container, verification and public operations with a blob of the key's attributes, PKCS#1
// encryption and decryption, and key-pair generation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pkcs11/frame/ck.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "skf/frame/skf_types.h"

namespace pkcs11 {

class pkcs11_token;

class pkcs11_token_rsa_handler {
public:
    // Hash identifiers the token takes: 0x81 MD5, 2 SHA-1, 4 SHA-256, 0x82 SHA-384, 0x83 SHA-512, 128 none.
    pkcs11_token_rsa_handler(pkcs11_token& token, ULONG hash_algorithm) : token_(token), hash_(hash_algorithm) {}

    // A null out answers the length (k) first.
    CK_RV rsa_sign(pkcs11_object& key, const uint8_t* data, size_t length, uint8_t* out, CK_ULONG* out_length);
    CK_RV rsa_verify(pkcs11_object& key, const uint8_t* data, size_t length, ULONG hash_algorithm,
                     const uint8_t* signature, size_t signature_length);
    CK_RV rsa_public_raw(pkcs11_object& key, uint8_t* buffer, CK_ULONG* length);
    CK_RV rsa_private_raw(pkcs11_object& key, uint8_t* buffer, CK_ULONG* length);
    CK_RV rsa_encrypt(pkcs11_object& key, const uint8_t* data, size_t length, uint8_t* out, CK_ULONG* out_length);
    CK_RV rsa_decrypt(pkcs11_object& key, const uint8_t* data, size_t length, uint8_t* out, CK_ULONG* out_length);
    CK_RV rsa_wrap(pkcs11_object& wrapped, uint8_t* out, pkcs11_object& wrapping_key, CK_ULONG* out_length);
    CK_RV rsa_generate_key_pair(pkcs11_object& public_key, pkcs11_object& private_key);

private:
    pkcs11_token& token_;
    ULONG hash_;
};

}  // namespace pkcs11
