// A DER RSA private key (PKCS#1 or PKCS#8) into the RSA attributes of a private key object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pkcs11/frame/ck.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace pkcs11 {

// CKR_DATA_INVALID for anything that is not one; CKR_KEY_SIZE_RANGE for a modulus other than 1024
// or 2048 bits.
CK_RV import_rsa_private_der(const uint8_t* der, size_t length, pkcs11_object& key);

}  // namespace pkcs11
