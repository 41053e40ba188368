// Certificate reader over mbed TLS that also accepts certificates with SM2 (and other non-RSA)
// public keys: such a certificate parses up to its key and keeps an empty key.
#pragma once

#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

#include <cstddef>
#include <cstdint>

namespace skf {

enum class pk_alg_kind { rsa, ec, ecdh, sm2 };

struct pk_alg_row {
    const char* oid_text;
    const uint8_t* oid;
    size_t oid_len;
    pk_alg_kind kind;
    const char* name;
    const char* description;
};

// Public-key algorithm table of the reader; null when the OID is not listed.
const pk_alg_row* pk_alg_find(const uint8_t* oid, size_t oid_len);

// Result of the public-key part for a key the reader has no implementation for (anything but RSA).
constexpr int kPkNoKeyImplementation = 65;

// Parses a SubjectPublicKeyInfo at *p. RSA keys are parsed into pk (0 or an mbed TLS error); other
// listed or unlisted key types, and malformed algorithm identifiers or bit strings, give
// kPkNoKeyImplementation with pk left empty; a bit string that does not end with the sequence
// gives MBEDTLS_ERR_PK_INVALID_PUBKEY + MBEDTLS_ERR_ASN1_LENGTH_MISMATCH.
int pk_parse_subpubkey(unsigned char** p, const unsigned char* end, mbedtls_pk_context* pk);

// Parses one DER certificate and adds it to the chain, as mbedtls_x509_crt_parse_der does, with two
// differences: signature algorithms need not be known to mbed TLS, and a certificate whose key has
// no implementation stops after the key and succeeds with an empty key (raw, tbs, version, serial,
// inner signature algorithm, issuer, subject and validity are filled).
int x509_crt_parse_der(mbedtls_x509_crt* chain, const unsigned char* buf, size_t buflen);

}  // namespace skf
