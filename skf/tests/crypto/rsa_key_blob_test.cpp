/*
 * Checks the conversion of DER-encoded RSA private keys into RSAPRIVATEKEYBLOB, using keys freshly
 * made by OpenSSL. A key is generated, encoded as PKCS#1 or PKCS#8 and converted, and the blob is
 * then compared field by field with the numbers read back from the same key. Blobs are filled with
 * a known byte before conversion, which shows both what a success leaves alone and that a refusal
 * writes nothing.
 */
#include "skf/crypto/rsa_key_blob.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "testing/oracle/ossl_oracle.h"

using oracle::bytes;

namespace {

using pkey_ptr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The exponent can be chosen so that a test can make one too wide for the blob. OpenSSL copies e
// into the context, so it is freed here, while the key passes to the returned pointer.
pkey_ptr rsa_key(unsigned bits, unsigned long exponent = 65537) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits);
    BIGNUM* e = BN_new();
    BN_set_word(e, exponent);
    EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen(ctx, &key);
    BN_free(e);
    EVP_PKEY_CTX_free(ctx);
    return pkey_ptr(key, EVP_PKEY_free);
}

bytes pkcs1_der(EVP_PKEY* key) {
    unsigned char* p = nullptr;
    // A null p makes OpenSSL allocate the buffer, which is why it is copied and then freed. For an
    // RSA key this encoding is the bare PKCS#1 structure.
    int n = i2d_PrivateKey(key, &p);
    bytes out(p, p + n);
    OPENSSL_free(p);
    return out;
}

// Without a password the result is plain PKCS#8; with one it is the encrypted form, which the
// converter must refuse.
bytes pkcs8_der(EVP_PKEY* key, const char* password = nullptr) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (password)
        i2d_PKCS8PrivateKey_bio(bio, key, EVP_aes_128_cbc(), password, static_cast<int>(std::strlen(password)), nullptr, nullptr);
    else
        i2d_PKCS8PrivateKey_bio(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // data points into memory owned by the BIO, so it must be copied before BIO_free.
    bytes out(data, data + n);
    BIO_free(bio);
    return out;
}

// Big-endian and padded with zeros to width, so a number with leading zero bytes still compares at
// full length.
bytes component(EVP_PKEY* key, const char* name, size_t width) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    bytes out(width);
    BN_bn2binpad(bn, out.data(), static_cast<int>(width));
    BN_free(bn);
    return out;
}

// Checks every field: value right-aligned, the bytes in front keep the fill byte.
void expect_blob(const RSAPRIVATEKEYBLOB& blob, EVP_PKEY* key, unsigned bits, uint8_t fill) {
    EXPECT_EQ(blob.AlgID, 0x00010000u);
    EXPECT_EQ(blob.BitLen, bits);
    // Widths follow the key size: 1024 bits give 128 and 64 bytes, 2048 bits give 256 and 128 and
    // so fill the fields completely.
    const size_t full = bits / 8, half = bits / 16;
    const struct { const uint8_t* field; size_t size; const char* name; size_t width; } fields[] = {
        {blob.Modulus, 256, OSSL_PKEY_PARAM_RSA_N, full},
        {blob.PublicExponent, 4, OSSL_PKEY_PARAM_RSA_E, 4},
        {blob.PrivateExponent, 256, OSSL_PKEY_PARAM_RSA_D, full},
        {blob.Prime1, 128, OSSL_PKEY_PARAM_RSA_FACTOR1, half},
        {blob.Prime2, 128, OSSL_PKEY_PARAM_RSA_FACTOR2, half},
        {blob.Prime1Exponent, 128, OSSL_PKEY_PARAM_RSA_EXPONENT1, half},
        {blob.Prime2Exponent, 128, OSSL_PKEY_PARAM_RSA_EXPONENT2, half},
        {blob.Coefficient, 128, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, half},
    };
    for (const auto& f : fields) {
        // For a 1024-bit key the first 128 bytes of Modulus must still hold the fill byte. For a
        // 2048-bit key this range is empty.
        EXPECT_EQ(bytes(f.field, f.field + f.size - f.width), bytes(f.size - f.width, fill)) << f.name;
        EXPECT_EQ(bytes(f.field + f.size - f.width, f.field + f.size), component(key, f.name, f.width)) << f.name;
    }
}

// Combines both key sizes, both encodings and two fill bytes. With a zero fill alone, a converter
// that cleared the unused bytes would look the same as one that left them.
TEST(RsaKeyBlob, ConvertsPkcs1AndPkcs8Keys) {
    for (unsigned bits : {1024u, 2048u}) {
        pkey_ptr key = rsa_key(bits);
        for (const bytes& der : {pkcs1_der(key.get()), pkcs8_der(key.get())}) {
            for (uint8_t fill : {uint8_t(0), uint8_t(0xAA)}) {
                RSAPRIVATEKEYBLOB blob;
                std::memset(&blob, fill, sizeof(blob));
                ASSERT_EQ(skf::rsa_der_to_private_key_blob(der.data(), static_cast<uint32_t>(der.size()), &blob), 0u);
                expect_blob(blob, key.get(), bits, fill);
            }
        }
    }
}

// A refusal returns 1 and must leave the whole blob as it was, so no partly converted key can
// remain in it.
void expect_refused(const bytes& der) {
    RSAPRIVATEKEYBLOB blob;
    std::memset(&blob, 0x5C, sizeof(blob));
    EXPECT_EQ(skf::rsa_der_to_private_key_blob(der.data(), static_cast<uint32_t>(der.size()), &blob), 1u);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&blob);
    for (size_t i = 0; i < sizeof(blob); ++i) ASSERT_EQ(p[i], 0x5C) << "byte " << i << " written";
}

TEST(RsaKeyBlob, RefusesEncryptedForeignAndOversizedKeys) {
    pkey_ptr key = rsa_key(1024);
    expect_refused(pkcs8_der(key.get(), "secret"));

    // EC and SM2 keys are well-formed PKCS#8, so they have to be refused for their key type, not
    // for bad encoding.
    pkey_ptr ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
    expect_refused(pkcs8_der(ec.get()));
    pkey_ptr sm2(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"), EVP_PKEY_free);
    expect_refused(pkcs8_der(sm2.get()));

    bytes garbage = pkcs1_der(key.get());
    // Half of a valid key: the outer length now promises more bytes than there are.
    garbage.resize(garbage.size() / 2);
    expect_refused(garbage);
    // A correct but empty SEQUENCE, with none of the key's numbers in it.
    expect_refused(bytes{0x30, 0x00});

    // Too large for the blob's fields.
    pkey_ptr big = rsa_key(3072);
    // A 3072-bit modulus needs 384 bytes, and the field has 256.
    expect_refused(pkcs1_der(big.get()));
    // 0x100000001 needs 33 bits, so 5 bytes, one more than PublicExponent holds, although the
    // modulus would fit.
    pkey_ptr wide_e = rsa_key(1024, 0x100000001ul);
    expect_refused(pkcs1_der(wide_e.get()));
}

// Each call has one bad argument: no input, zero length or no output blob.
TEST(RsaKeyBlob, NullArgumentsRefused) {
    RSAPRIVATEKEYBLOB blob;
    uint8_t der[4] = {0x30, 0x02, 0x02, 0x00};
    EXPECT_EQ(skf::rsa_der_to_private_key_blob(nullptr, 4, &blob), 1u);
    EXPECT_EQ(skf::rsa_der_to_private_key_blob(der, 0, &blob), 1u);
    EXPECT_EQ(skf::rsa_der_to_private_key_blob(der, 4, nullptr), 1u);
}

}  // namespace
