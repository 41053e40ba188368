/*
 * Parses a DER private key with OpenSSL and copies its numbers into the attributes of a key
 * object. The kParts table pairs each attribute with the OpenSSL parameter it comes from, and
 * fixed_width pads each number to the size the modulus dictates. The first error stops the
 * copying, and the cleanup at the end runs on both outcomes.
 */
#include "pkcs11/contexts/rsa_private_der.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <vector>

namespace pkcs11 {
namespace {

struct part_row {
    CK_ATTRIBUTE_TYPE type;
    const char* name;
    bool half;  // h bytes instead of k
};

const part_row kParts[] = {
    {CKA_MODULUS, OSSL_PKEY_PARAM_RSA_N, false},          {CKA_PRIVATE_EXPONENT, OSSL_PKEY_PARAM_RSA_D, false},
    {CKA_PRIME_1, OSSL_PKEY_PARAM_RSA_FACTOR1, true},     {CKA_PRIME_2, OSSL_PKEY_PARAM_RSA_FACTOR2, true},
    {CKA_EXPONENT_1, OSSL_PKEY_PARAM_RSA_EXPONENT1, true}, {CKA_EXPONENT_2, OSSL_PKEY_PARAM_RSA_EXPONENT2, true},
    {CKA_COEFFICIENT, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, true},
};

// A value right-aligned in a field of its width; false when it does not fit.
bool fixed_width(const BIGNUM* value, size_t width, std::vector<uint8_t>* out) {
    // The size is tested first because a number too wide for the field must be refused, not cut.
    if (value == nullptr || static_cast<size_t>(BN_num_bytes(value)) > width) return false;
    out->assign(width, 0);
    return BN_bn2binpad(value, out->data(), static_cast<int>(width)) == static_cast<int>(width);
}

}  // namespace

CK_RV import_rsa_private_der(const uint8_t* der, size_t length, pkcs11_object& key) {
    const unsigned char* p = der;
    // The parser advances the pointer it is given, hence the copy p. It accepts other key types
    // too, so RSA is checked separately below.
    EVP_PKEY* pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(length));
    if (pkey == nullptr) return CKR_DATA_INVALID;
    CK_RV rv = CKR_OK;
    const int bits = EVP_PKEY_get_bits(pkey);
    if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) rv = CKR_DATA_INVALID;
    else if (bits != 1024 && bits != 2048) rv = CKR_KEY_SIZE_RANGE;
    // 2048 bits give k = 256, so the modulus and private exponent take 256 bytes and the primes
    // and CRT values 128 each.
    const size_t k = static_cast<size_t>(bits) / 8;
    for (const part_row& part : kParts) {
        if (rv != CKR_OK) break;
        BIGNUM* value = nullptr;
        std::vector<uint8_t> bytes;
        // Attributes are set one by one, so a failure on a later part leaves the earlier ones in
        // the key object.
        if (EVP_PKEY_get_bn_param(pkey, part.name, &value) != 1 || !fixed_width(value, part.half ? k / 2 : k, &bytes))
            rv = CKR_DATA_INVALID;
        else key.attributes.set(part.type, bytes.data(), bytes.size());
        // These are mostly secret numbers, so their memory is wiped as it is freed; null is
        // accepted.
        BN_clear_free(value);
    }
    BIGNUM* e = nullptr;
    std::vector<uint8_t> exponent;
    // The public exponent always takes 4 bytes: 65537 is stored as 00 01 00 01.
    if (rv == CKR_OK && (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e) != 1 || !fixed_width(e, 4, &exponent)))
        rv = CKR_ATTRIBUTE_VALUE_INVALID;
    if (rv == CKR_OK) {
        key.attributes.set(CKA_PUBLIC_EXPONENT, exponent.data(), exponent.size());
        key.attributes.set_ulong(CKA_KEY_TYPE, CKK_RSA);
    }
    BN_free(e);
    EVP_PKEY_free(pkey);
    return rv;
}

}  // namespace pkcs11
