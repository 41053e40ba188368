/*
 * Converts a DER-encoded RSA private key into a fixed-width key blob. mbed TLS parses the key,
 * fill_blob exports its numbers into temporary integers, and put_right_aligned writes each one
 * into its field. The work is done on a copy of the caller's blob, which replaces the original
 * only when every value fitted.
 */
#include "skf/crypto/rsa_key_blob.h"

#include <mbedtls/bignum.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>

#include <cstring>
#include <initializer_list>

namespace skf {
namespace {

// Writes x big-endian into the last width bytes of the field; fails when it does not fit.
bool put_right_aligned(const mbedtls_mpi* x, uint8_t* field, size_t field_size, size_t width) {
    if (width > field_size) return false;
    // mbedtls_mpi_write_binary pads with leading zeros up to width, so an exponent of 65537 in 4
    // bytes becomes 00 01 00 01.
    return mbedtls_mpi_write_binary(x, field + (field_size - width), width) == 0;
}

// Ties the eight numbers to a scope, so each early return in fill_blob releases them.
struct mpis {
    mbedtls_mpi n, e, d, p, q, dp, dq, qp;
    mpis() {
        for (mbedtls_mpi* x : {&n, &e, &d, &p, &q, &dp, &dq, &qp}) mbedtls_mpi_init(x);
    }
    ~mpis() {
        for (mbedtls_mpi* x : {&n, &e, &d, &p, &q, &dp, &dq, &qp}) mbedtls_mpi_free(x);
    }
};

bool fill_blob(mbedtls_rsa_context* rsa, RSAPRIVATEKEYBLOB* out) {
    mpis k;
    if (mbedtls_rsa_export(rsa, &k.n, &k.p, &k.q, &k.d, &k.e) != 0) return false;
    if (mbedtls_rsa_export_crt(rsa, &k.dp, &k.dq, &k.qp) != 0) return false;
    size_t bytes = mbedtls_rsa_get_len(rsa);
    if (bytes == 0 || bytes > MAX_RSA_MODULUS_LEN) return false;
    // The CRT values get half the modulus length: 64 bytes each for a 1024-bit key of 128 bytes. A
    // prime that needs more than that makes its write fail, and the key is refused.
    size_t half = bytes / 2;
    out->AlgID = SGD_RSA;
    out->BitLen = static_cast<ULONG>(bytes * 8);
    return put_right_aligned(&k.n, out->Modulus, sizeof(out->Modulus), bytes) &&
           put_right_aligned(&k.e, out->PublicExponent, sizeof(out->PublicExponent), MAX_RSA_EXPONENT_LEN) &&
           put_right_aligned(&k.d, out->PrivateExponent, sizeof(out->PrivateExponent), bytes) &&
           put_right_aligned(&k.p, out->Prime1, sizeof(out->Prime1), half) &&
           put_right_aligned(&k.q, out->Prime2, sizeof(out->Prime2), half) &&
           put_right_aligned(&k.dp, out->Prime1Exponent, sizeof(out->Prime1Exponent), half) &&
           put_right_aligned(&k.dq, out->Prime2Exponent, sizeof(out->Prime2Exponent), half) &&
           put_right_aligned(&k.qp, out->Coefficient, sizeof(out->Coefficient), half);
}

}  // namespace

uint32_t rsa_der_to_private_key_blob(const uint8_t* der, uint32_t length, RSAPRIVATEKEYBLOB* blob) {
    if (der == nullptr || length == 0 || blob == nullptr) return 1;
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    uint32_t result = 1;
    // No password is passed, so an encrypted key fails here. The type check must come before
    // mbedtls_pk_rsa, which needs an RSA context.
    if (mbedtls_pk_parse_key(&pk, der, length, nullptr, 0) == 0 && mbedtls_pk_get_type(&pk) == MBEDTLS_PK_RSA) {
        // Fields in front of a shorter value keep the caller's bytes; a refused key leaves the blob as it was.
        RSAPRIVATEKEYBLOB work;
        std::memcpy(&work, blob, sizeof(work));
        if (fill_blob(mbedtls_pk_rsa(pk), &work)) {
            std::memcpy(blob, &work, sizeof(work));
            result = 0;
        }
        // The copy holds private values whether or not fill_blob succeeded, so it is wiped on both
        // paths.
        mbedtls_platform_zeroize(&work, sizeof(work));
    }
    mbedtls_pk_free(&pk);
    return result;
}

}  // namespace skf
