// SM2 on the token for the operation contexts: signatures and decryption in the key's container,
// verification and encryption with a blob of the key's EC point, and key-pair generation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pkcs11/frame/ck.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "skf/frame/skf_types.h"

namespace pkcs11 {

class pkcs11_token;

class pkcs11_token_sm2_handler {
public:
    static constexpr size_t kCipherOverhead = 164;  // ECCCIPHERBLOB before its cipher bytes

    // 1 for the SM3-with-SM2 context, 128 otherwise; passed to no call.
    pkcs11_token_sm2_handler(pkcs11_token& token, ULONG algorithm) : token_(token), algorithm_(algorithm) {}
    ULONG algorithm() const { return algorithm_; }

    // Signs a 32-byte value: r then s, 64 bytes. A null out answers the length first.
    CK_RV sm2_sign(pkcs11_object& key, const uint8_t* data, size_t length, uint8_t* out, CK_ULONG* out_length);
    CK_RV sm2_verify(const uint8_t* data, pkcs11_object& key, size_t length, const uint8_t* signature,
                     size_t signature_length);
    // Out is an ECCCIPHERBLOB: 164 bytes and the ciphertext.
    CK_RV sm2_encrypt(pkcs11_object& key, const uint8_t* data, size_t length, uint8_t* out, CK_ULONG* out_length);
    CK_RV sm2_decrypt(pkcs11_object& key, const uint8_t* cipher, size_t length, uint8_t* out, CK_ULONG* out_length);
    CK_RV sm2_generate_key_pair(pkcs11_object& public_key, pkcs11_object& private_key);

private:
    pkcs11_token& token_;
    ULONG algorithm_;
};

}  // namespace pkcs11
