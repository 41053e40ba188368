// DER RSA private key to the GM/T 0016 RSAPRIVATEKEYBLOB.
#pragma once

#include <cstdint>

#include "skf/frame/skf_types.h"

namespace skf {

// Parses an unencrypted PKCS#1 RSAPrivateKey or PKCS#8 PrivateKeyInfo holding an RSA key and fills
// the blob: values big-endian, right-aligned in their fields. Returns 0, or 1 when the key cannot be
// parsed, is not RSA, has a modulus above 2048 bits or a public exponent above 4 bytes; the blob is
// then untouched.
uint32_t rsa_der_to_private_key_blob(const uint8_t* der, uint32_t length, RSAPRIVATEKEYBLOB* blob);

}  // namespace skf
