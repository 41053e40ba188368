/*
 * Checks certificate and public key parsing where it must go further than mbed TLS, and where it
 * must still refuse. OpenSSL makes real certificates, some are then altered byte by byte, and the
 * result is read back through mbed TLS structures. Two tests first show that mbed TLS alone
 * rejects the same input. The public key part is also tested by itself on small hand-built DER,
 * which tells an unsupported key from a malformed one.
 */
#include "skf/crypto/x509_reader.h"

#include <gtest/gtest.h>
#include <mbedtls/asn1.h>
#include <mbedtls/x509.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <string>

#include "testing/oracle/ossl_oracle.h"

using oracle::bytes;

namespace {

// A self-signed certificate made by OpenSSL with the given key and digest.
bytes make_cert(EVP_PKEY* key, const EVP_MD* md, long serial) {
    X509* x = X509_new();
    // The encoded version counts from zero, so 2 means version 3, which the parser reports as 3.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 365);
    X509_NAME* subject = X509_NAME_new();
    X509_NAME_add_entry_by_txt(subject, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Token Test"), -1, -1, 0);
    X509_set_subject_name(x, subject);
    // Issuer and subject are the same name, so the tests expect the same text for both.
    X509_set_issuer_name(x, subject);
    X509_NAME_free(subject);
    X509_set_pubkey(x, key);
    EXPECT_GT(X509_sign(x, key, md), 0);
    // A null pointer makes i2d_X509 allocate the buffer itself, which is why it is released with
    // OPENSSL_free after the copy.
    unsigned char* p = nullptr;
    int n = i2d_X509(x, &p);
    bytes der(p, p + n);
    OPENSSL_free(p);
    X509_free(x);
    return der;
}

// Gives the name as text, or an empty string when mbed TLS reports an error, so that a failure
// shows up as a mismatch in the comparison.
std::string dn(const mbedtls_x509_name* name) {
    char buf[256];
    int n = mbedtls_x509_dn_gets(buf, sizeof(buf), name);
    return n < 0 ? std::string() : std::string(buf, n);
}

// Ties the certificate's init and free to a scope, so a failed ASSERT, which returns from the test
// early, still releases the whole chain.
struct crt_holder {
    mbedtls_x509_crt crt;
    crt_holder() { mbedtls_x509_crt_init(&crt); }
    ~crt_holder() { mbedtls_x509_crt_free(&crt); }
};

TEST(X509Reader, Sm2CertificateParsesWithEmptyKey) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"), EVP_PKEY_free);
    bytes der = make_cert(key.get(), EVP_sm3(), 0x1234);

    {
        crt_holder plain;  // mbed TLS alone refuses it
        EXPECT_NE(mbedtls_x509_crt_parse_der(&plain.crt, der.data(), der.size()), 0);
    }
    crt_holder h;
    ASSERT_EQ(skf::x509_crt_parse_der(&h.crt, der.data(), der.size()), 0);
    EXPECT_EQ(h.crt.version, 3);
    // 0x1234 needs no leading zero byte in DER because its top bit is clear, so exactly two bytes
    // are expected.
    EXPECT_EQ(bytes(h.crt.serial.p, h.crt.serial.p + h.crt.serial.len), (bytes{0x12, 0x34}));
    EXPECT_EQ(dn(&h.crt.subject), "C=CN, CN=Token Test");
    EXPECT_EQ(dn(&h.crt.issuer), "C=CN, CN=Token Test");
    EXPECT_GE(h.crt.valid_from.year, 2024);
    EXPECT_EQ(h.crt.valid_to.year - h.crt.valid_from.year, 1);
    // The parse succeeds without a usable key: callers must check the key type before using pk,
    // since a return of 0 does not promise a key.
    EXPECT_EQ(mbedtls_pk_get_type(&h.crt.pk), MBEDTLS_PK_NONE);
    EXPECT_EQ(h.crt.raw.len, der.size());
    EXPECT_GT(h.crt.tbs.len, 0u);

    // A second certificate joins the chain.
    ASSERT_EQ(skf::x509_crt_parse_der(&h.crt, der.data(), der.size()), 0);
    // Parsing into a holder that already has a certificate appends to it through next and leaves
    // the first in place.
    ASSERT_NE(h.crt.next, nullptr);
    EXPECT_EQ(h.crt.next->version, 3);
}

TEST(X509Reader, RsaCertificateKeepsKeyAndExtensionsOfMbedTls) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(1024), EVP_PKEY_free);
    bytes der = make_cert(key.get(), EVP_sha256(), 7);
    crt_holder h;
    ASSERT_EQ(skf::x509_crt_parse_der(&h.crt, der.data(), der.size()), 0);
    EXPECT_EQ(mbedtls_pk_get_type(&h.crt.pk), MBEDTLS_PK_RSA);
    EXPECT_EQ(mbedtls_pk_get_bitlen(&h.crt.pk), 1024u);
    EXPECT_EQ(h.crt.sig_md, MBEDTLS_MD_SHA256);
}

TEST(X509Reader, RsaKeyWithSignatureAlgorithmUnknownToMbedTls) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(1024), EVP_PKEY_free);
    bytes der = make_cert(key.get(), EVP_sha256(), 9);
    // sha256WithRSAEncryption in both places becomes an identifier mbed TLS does not know.
    const bytes oid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
    // Only the last identifier byte changes, so every DER length stays valid and the inner and
    // outer algorithms still agree. The signature no longer fits the content, yet parsing
    // succeeds, as it does not verify signatures.
    for (auto it = der.begin(); (it = std::search(it, der.end(), oid.begin(), oid.end())) != der.end(); ++it)
        *(it + 8) = 0x7F;
    {
        crt_holder plain;
        EXPECT_NE(mbedtls_x509_crt_parse_der(&plain.crt, der.data(), der.size()), 0);
    }
    crt_holder h;
    ASSERT_EQ(skf::x509_crt_parse_der(&h.crt, der.data(), der.size()), 0);
    // An unknown signature algorithm must not cost the caller the RSA key, which is still loaded.
    EXPECT_EQ(mbedtls_pk_get_type(&h.crt.pk), MBEDTLS_PK_RSA);
    EXPECT_EQ(dn(&h.crt.subject), "C=CN, CN=Token Test");
    EXPECT_GT(h.crt.sig.len, 0u);
}

TEST(X509Reader, RsaCertificateWithMismatchedOuterAlgorithmRefused) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(1024), EVP_PKEY_free);
    bytes der = make_cert(key.get(), EVP_sha256(), 7);
    // sha256WithRSAEncryption; the last occurrence is the outer identifier.
    const bytes oid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
    // Changing the outer identifier alone from 0x0B to 0x0C leaves the signed part at 0x0B, and
    // that disagreement must be refused.
    auto it = std::find_end(der.begin(), der.end(), oid.begin(), oid.end());
    ASSERT_NE(it, der.end());
    *(it + 8) = 0x0C;
    crt_holder h;
    EXPECT_EQ(skf::x509_crt_parse_der(&h.crt, der.data(), der.size()), MBEDTLS_ERR_X509_SIG_MISMATCH);
}

TEST(X509Reader, DamagedCertificatesRefused) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"), EVP_PKEY_free);
    bytes der = make_cert(key.get(), EVP_sm3(), 99);
    crt_holder h;
    // Forty bytes cut the certificate off inside the length its outer header declares.
    EXPECT_NE(skf::x509_crt_parse_der(&h.crt, der.data(), 40), 0);
    bytes not_seq = der;
    // 0x31 is the tag of a SET, where a certificate must open with a SEQUENCE (0x30).
    not_seq[0] = 0x31;
    EXPECT_NE(skf::x509_crt_parse_der(&h.crt, not_seq.data(), not_seq.size()), 0);
    EXPECT_EQ(skf::x509_crt_parse_der(&h.crt, nullptr, 10), MBEDTLS_ERR_X509_BAD_INPUT_DATA);
    // The same structure went through all three failures, so a refused certificate must leave no
    // version behind in it.
    EXPECT_EQ(h.crt.version, 0);
}

// SubjectPublicKeyInfo built here: SEQUENCE { SEQUENCE { OID [, params] }, BIT STRING } [+ extra].
bytes spki(const bytes& oid, const bytes& params, const bytes& bits, const bytes& extra_in_seq = {}) {
    // Lengths are written as single bytes, which DER allows only up to 127. The SM2 case stays
    // below that: 12 bytes of algorithm and 68 of bit string make a body of 80.
    bytes alg = {0x06, static_cast<uint8_t>(oid.size())};
    alg.insert(alg.end(), oid.begin(), oid.end());
    alg.insert(alg.end(), params.begin(), params.end());
    bytes body = {0x30, static_cast<uint8_t>(alg.size())};
    body.insert(body.end(), alg.begin(), alg.end());
    body.push_back(0x03);
    body.push_back(static_cast<uint8_t>(bits.size() + 1));
    // The first content byte of a BIT STRING counts the unused bits, hence the + 1 in its length.
    body.push_back(0x00);
    body.insert(body.end(), bits.begin(), bits.end());
    // The extra bytes are counted in the outer length, so they lie inside the sequence, after the
    // key.
    body.insert(body.end(), extra_in_seq.begin(), extra_in_seq.end());
    bytes out = {0x30, static_cast<uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Takes the DER by value because the parser wants a mutable pointer, which it may advance. When no
// key implementation is reported, the context must still be empty.
int parse_spki(bytes der) {
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    unsigned char* p = der.data();
    int r = skf::pk_parse_subpubkey(&p, der.data() + der.size(), &pk);
    EXPECT_TRUE(r != skf::kPkNoKeyImplementation || mbedtls_pk_get_type(&pk) == MBEDTLS_PK_NONE);
    mbedtls_pk_free(&pk);
    return r;
}

TEST(X509Reader, PublicKeyPartResults) {
    const bytes sm2 = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
    bytes sm2_1 = sm2;
    sm2_1.push_back(0x01);
    const bytes unknown = {0x2A, 0x03, 0x04};
    const bytes rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
    const bytes point(65, 0x04);

    EXPECT_EQ(parse_spki(spki(sm2, {}, point)), skf::kPkNoKeyImplementation);
    EXPECT_EQ(parse_spki(spki(sm2_1, {}, point)), skf::kPkNoKeyImplementation);
    EXPECT_EQ(parse_spki(spki(unknown, {}, point)), skf::kPkNoKeyImplementation);
    // The RSA identifier is known, but its parameters are an INTEGER where RSA has NULL, and the
    // result is the same as for an unknown algorithm.
    EXPECT_EQ(parse_spki(spki(rsa, {0x02, 0x01, 0x01}, point)), skf::kPkNoKeyImplementation);
    EXPECT_EQ(parse_spki(bytes{0x31, 0x00}), skf::kPkNoKeyImplementation);
    // Trailing data after an SM2 key is a malformed structure and gets its own error, not the one
    // for a missing implementation.
    EXPECT_EQ(parse_spki(spki(sm2, {}, point, {0x05, 0x00})),
              MBEDTLS_ERR_PK_INVALID_PUBKEY + MBEDTLS_ERR_ASN1_LENGTH_MISMATCH);

    // The SM2 identifier with one more component finds the SM2 row too.
    const skf::pk_alg_row* row = skf::pk_alg_find(sm2_1.data(), sm2_1.size());
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, "id-sm2");
    EXPECT_STREQ(row->description, "SM2 key for GM");
    EXPECT_EQ(skf::pk_alg_find(unknown.data(), unknown.size()), nullptr);
}

}  // namespace
