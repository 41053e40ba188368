// What the token key handlers share: key keySpec and signature flag, the key length, public key blobs
// from object attributes, PKCS#1 type 2 padding and the naming steps of a new key pair.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pkcs11/containers/pkcs11_container.h"
#include "pkcs11/frame/ck.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "skf/frame/skf_types.h"

namespace pkcs11 {

class pkcs11_token;

// 1 when the object's key keySpec is 2 (signature key), else 0.
ULONG signature_flag(const pkcs11_object& key);
// The modulus length in bytes: CKA_MODULUS_BITS / 8, else the length of CKA_MODULUS.
size_t rsa_key_length(const pkcs11_object& key);

// From CKA_MODULUS (leading zeros dropped, at most 256 bytes) and CKA_PUBLIC_EXPONENT (at most 4);
// CKR_ATTRIBUTE_VALUE_INVALID otherwise, CKR_TEMPLATE_INCOMPLETE when one is missing.
CK_RV rsa_public_blob(const pkcs11_object& key, RSAPUBLICKEYBLOB* blob);
// From the last 64 bytes of CKA_EC_POINT; CKR_ATTRIBUTE_VALUE_INVALID when shorter than 65 bytes.
CK_RV sm2_public_blob(const pkcs11_object& key, ECCPUBLICKEYBLOB* blob);

// A token verification's result: the token's answers for a signature that does not verify (hash
// not equal, input data wrong) are CKR_SIGNATURE_INVALID; other results pass through.
CK_RV verification_result(ULONG token_result);

// 00 02, k - length - 3 random nonzero bytes, 00, the data; CKR_DATA_LEN_RANGE when length + 11 > k.
CK_RV pkcs1_type2_pad(size_t k, uint8_t* out, const uint8_t* data, size_t length);

// Container name and key keySpec of a new pair, shared by both objects (a caller's CKA_ID must agree
// on both), and the container opened or created.
CK_RV prepare_key_pair(pkcs11_token& token, pkcs11_object& public_key, pkcs11_object& private_key,
                       pkcs11_container** container);
// The caller's CKA_ID, or the container-derived one, on both objects, and one label on both.
void finish_key_pair_id(pkcs11_object& public_key, pkcs11_object& private_key, const pkcs11_container& container,
                        CK_ULONG keySpec);

}  // namespace pkcs11
