// An RSA key made by OpenSSL, the oracle of the RSA command tests, and the logged-in fixture
// the key command tests share.
#pragma once

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "skf/tests/commands/command_fixture.h"

namespace skf_test {

constexpr ULONG kSm4Ecb = 0x401;
constexpr ULONG kSignKey = 1;
constexpr ULONG kExchangeKey = 0;
constexpr ULONG kRawData = 0x80;
constexpr ULONG kSha256 = 3;

// An RSA key made by OpenSSL, its numbers and the 1164-byte private-key blob the token imports.
class rsa_oracle {
public:
    // The 1024-bit size is built into the rest of the class: 128-byte modulus, 64-byte primes,
    // 128-byte output buffers and the bit length written by blob() and public_form(). Change them
    // together.
    rsa_oracle() { key_ = EVP_RSA_gen(1024); }
    ~rsa_oracle() { EVP_PKEY_free(key_); }

    // Big-endian value left-padded with zeros to width: the usual exponent 65537 in 4 bytes gives
    // 00 01 00 01. A null bn makes OpenSSL allocate the number, so it must be freed here, and it
    // is wiped because it may be a private component.
    Bytes number(const char* name, size_t width) const {
        BIGNUM* bn = nullptr;
        EVP_PKEY_get_bn_param(key_, name, &bn);
        Bytes out(width);
        BN_bn2binpad(bn, out.data(), static_cast<int>(width));
        BN_clear_free(bn);
        return out;
    }
    // The fields are packed without gaps: 8 + 256 = 264, 264 + 4 = 268, 268 + 256 = 524, then five
    // fields of 128 end at 524 + 640 = 1164.
    Bytes blob() const {
        Bytes b(1164, 0);
        b[0] = 0x01, b[1] = 0x00, b[2] = 0x01, b[3] = 0x00;  // RSA algorithm ID, little-endian
        b[4] = 0x00, b[5] = 0x04;                            // 1024 bits, little-endian
        // Right-aligns a number in its field: the 128-byte modulus in the 256-byte field at 8
        // starts at 8 + 256 - 128 = 136. The bytes in front stay zero from the initial fill. A
        // number wider than its field would run over the one before.
        auto place = [&](size_t offset, size_t width, const Bytes& n) {
            std::copy(n.begin(), n.end(), b.begin() + static_cast<std::ptrdiff_t>(offset + width - n.size()));
        };
        place(8, 256, number(OSSL_PKEY_PARAM_RSA_N, 128));
        place(264, 4, number(OSSL_PKEY_PARAM_RSA_E, 4));
        place(268, 256, number(OSSL_PKEY_PARAM_RSA_D, 128));
        place(524, 128, number(OSSL_PKEY_PARAM_RSA_FACTOR1, 64));
        place(652, 128, number(OSSL_PKEY_PARAM_RSA_FACTOR2, 64));
        place(780, 128, number(OSSL_PKEY_PARAM_RSA_EXPONENT1, 64));
        place(908, 128, number(OSSL_PKEY_PARAM_RSA_EXPONENT2, 64));
        place(1036, 128, number(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, 64));
        return b;
    }
    // Token form of the public key: bits (BE), modulus, exponent (4 bytes).
    Bytes public_form() const {
        // 00 00 04 00 is 1024 in big-endian, unlike the little-endian length in blob(). The result
        // is 4 + 128 + 4 = 136 bytes.
        Bytes f{0x00, 0x00, 0x04, 0x00};
        const Bytes n = number(OSSL_PKEY_PARAM_RSA_N, 128), e = number(OSSL_PKEY_PARAM_RSA_E, 4);
        f.insert(f.end(), n.begin(), n.end());
        f.insert(f.end(), e.begin(), e.end());
        return f;
    }
    // Without padding the input must be exactly 128 bytes and, as a number, below the modulus;
    // otherwise the result is empty.
    Bytes raw_public(const Bytes& in) const { return op(in, RSA_NO_PADDING, true); }
    // PKCS#1 padding takes at least 11 bytes, so at most 117 bytes of input fit.
    Bytes encrypt(const Bytes& in) const { return op(in, RSA_PKCS1_PADDING, true); }
    // Takes the message itself, not its digest: OpenSSL hashes it with SHA-256 before checking the
    // signature.
    bool verify_sha256(const Bytes& data, const Bytes& signature) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key_) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
        EVP_MD_CTX_free(ctx);
        return ok;
    }
    // No digest is set on the context, so data is compared as it stands with what the PKCS#1
    // padding encloses, with no hash identifier in front.
    bool verify_raw(const Bytes& data, const Bytes& signature) const {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
        bool ok = EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_verify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
        EVP_PKEY_CTX_free(ctx);
        return ok;
    }
    Bytes decrypt(const Bytes& cipher) const {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
        Bytes out(128);
        size_t n = out.size();
        EVP_PKEY_decrypt_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        // n goes in as the buffer size and comes back as the plaintext length. Failure sets it to
        // 0, so the caller sees an empty vector.
        if (EVP_PKEY_decrypt(ctx, out.data(), &n, cipher.data(), cipher.size()) != 1) n = 0;
        EVP_PKEY_CTX_free(ctx);
        out.resize(n);
        return out;
    }

private:
    // The chain stops at the first step that fails, and failure is reported as an empty vector
    // rather than by an assertion.
    Bytes op(const Bytes& in, int padding, bool public_side) const {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
        Bytes out(128);
        size_t n = out.size();
        bool ok = public_side && EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1 &&
                  EVP_PKEY_encrypt(ctx, out.data(), &n, in.data(), in.size()) == 1;
        EVP_PKEY_CTX_free(ctx);
        out.resize(ok ? n : 0);
        return out;
    }

    EVP_PKEY* key_ = nullptr;
};

class LoggedInFixture : public CommandFixture {
protected:
    // The base set-up runs first because open_app() and verify() rely on it. A failed PIN check is
    // fatal, so googletest skips the test body.
    void SetUp() override {
        CommandFixture::SetUp();
        app = open_app();
        ASSERT_EQ(verify(app, kUserPin, "123456"), 0);
    }
    ULONG app = 0;
};

}  // namespace skf_test
