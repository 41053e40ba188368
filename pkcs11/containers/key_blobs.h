// GM/T 0016 key blobs from object attributes and attributes from blobs.
#pragma once

#include <cstdint>
#include <vector>

#include "pkcs11/frame/ck.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "skf/frame/skf_types.h"

namespace pkcs11 {

using bytes = std::vector<uint8_t>;

// The value without leading zero bytes.
bytes strip_leading_zeros(const uint8_t* data, size_t length);

// Right-aligns a value in a field; false when it does not fit.
bool right_align(const bytes& value, uint8_t* field, size_t field_size);

struct rsa_private_values {
    bytes modulus, public_exponent, private_exponent, prime1, prime2, exponent1, exponent2, coefficient;
    bool crt = false;  // the five CRT values are present
};

// The RSA private key blob: a modulus of 1024 or 2048 bits (else CKR_KEY_SIZE_RANGE); every value
// right-aligned in its field, a value longer than the key's share of the field (or an exponent over 4
// bytes) CKR_ATTRIBUTE_VALUE_INVALID.
CK_RV make_rsa_private_blob(const rsa_private_values& values, RSAPRIVATEKEYBLOB* blob);

// Modulus (the last bits/8 bytes of the field) and exponent of an exported public key blob; bits
// other than 1024 or 2048 are CKR_KEY_SIZE_RANGE.
CK_RV rsa_public_values(const RSAPUBLICKEYBLOB& blob, ULONG bits, bytes* modulus, bytes* exponent);

// 04 41 04 X Y from the last 32 bytes of each coordinate field.
bytes sm2_ec_point(const ECCPUBLICKEYBLOB& blob);

// The public blob from the last 64 bytes of an EC point (04 first, at least 65 bytes) and the private
// blob from the last 32 value bytes (at least 32); CKR_DATA_INVALID otherwise.
CK_RV make_sm2_blobs(const bytes& ec_point, const bytes& value, ECCPUBLICKEYBLOB* public_blob,
                     ECCPRIVATEKEYBLOB* private_blob);

}  // namespace pkcs11
