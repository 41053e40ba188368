// OpenSSL's check of a token's SM2 signature.
#pragma once

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <vector>

#include "skf/include/tokensuite/skf.h"

namespace hid_test {

// Checks a token's SM2 signature with OpenSSL by rebuilding the public key from the token's blob
// and re-encoding the signature as DER. Blob numbers are 64-byte fields with the 32-byte value in
// the second half, hence the offsets of 32. The point is 0x04 followed by X and Y, 65 bytes in
// all. The caller owns the returned key and must free it; it is null if OpenSSL refuses the point.
inline EVP_PKEY* sm2_public(const ECCPUBLICKEYBLOB& blob) {
    std::vector<uint8_t> point = {0x04};
    point.insert(point.end(), blob.XCoordinate + 32, blob.XCoordinate + 64);
    point.insert(point.end(), blob.YCoordinate + 32, blob.YCoordinate + 64);
    char group[] = "SM2";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                           OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    return key;
}

// OpenSSL's verification of a token signature over a 32-byte value.
inline bool sm2_verifies(const ECCPUBLICKEYBLOB& blob, const std::vector<uint8_t>& digest, const ECCSIGNATUREBLOB& sig) {
    EVP_PKEY* key = sm2_public(blob);
    if (key == nullptr) return false;
    ECDSA_SIG* es = ECDSA_SIG_new();
    // The signature object takes ownership of both numbers, so ECDSA_SIG_free releases them too.
    ECDSA_SIG_set0(es, BN_bin2bn(sig.r + 32, 32, nullptr), BN_bin2bn(sig.s + 32, 32, nullptr));
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the output buffer, which is why OPENSSL_free follows below.
    const int n = i2d_ECDSA_SIG(es, &der);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    // Nothing is hashed here, so the caller passes the final 32-byte value that was signed.
    // Comparing with 1 matters because errors can return negative values, which would convert to
    // true.
    const bool ok = EVP_PKEY_verify_init(ctx) == 1 &&
                    EVP_PKEY_verify(ctx, der, static_cast<size_t>(n), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    OPENSSL_free(der);
    ECDSA_SIG_free(es);
    EVP_PKEY_free(key);
    return ok;
}

}  // namespace hid_test
