// The RSA and SM2 token key handlers on a simulated token behind the platform's fake PC/SC table,
// with OpenSSL as the other side: signatures verify with the key files, encryption opens with the
// private key, generated pairs verify their own signatures.
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkcs11/containers/pkcs11_container_manager.h"
#include "pkcs11/frame/library_settings.h"
#include "pkcs11/handlers/pkcs11_token_rsa_handler.h"
#include "pkcs11/handlers/pkcs11_token_sm2_handler.h"
#include "pkcs11/hash/sm3.h"
#include "pkcs11/objects/vendor_attributes.h"
#include "pkcs11/token/core_calls.h"
#include "pkcs11/token/pkcs11_token.h"
#include "platform/clock.h"
#include "platform/pcsc_fake.h"
#include "testing/token/SimToken.h"
#include "pkcs11/tests/support/attribute_text.h"
#include "pkcs11/tests/support/model_token_fixture.h"

namespace {

using namespace pkcs11;
using p11test::openssl_sm2_verify;
using bytes = std::vector<uint8_t>;

// Calls the RSA and SM2 token key handlers directly, without going through sessions or the C_
// functions. A test looks up key halves by class and ID, or builds empty objects that key
// generation fills in, and passes them to a handler bound to the fixture's token. OpenSSL, holding
// the same keys, checks signatures and opens ciphertexts, so a mistake shared by the handler's two
// directions would still show. Output lengths go in as the buffer size and come back as the size
// used, so tests set them again where an earlier call may have changed them.
bytes id(const std::string& name, bool signature) {
    bytes b(name.begin(), name.end());
    // The zero byte belongs to the ID, and the signature half has an S after it: "rsa" gives r, s,
    // a, 0, S for the signature key and r, s, a, 0 for the other.
    b.push_back(0);
    if (signature) b.push_back('S');
    return b;
}

bytes sha256_info(const std::string& message) {
    // These 19 fixed bytes go in front of the 32-byte digest, 51 bytes in all. The handler signs
    // what it is given, so the caller has to supply them.
    bytes info = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                  0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    uint8_t digest[32];
    unsigned int n = 0;
    EVP_Digest(message.data(), message.size(), digest, &n, EVP_sha256(), nullptr);
    info.insert(info.end(), digest, digest + 32);
    return info;
}

class TokenHandlers : public p11test::ModelTokenTest {
protected:
    static void SetUpTestSuite() {
        static char root_template[] = "/tmp/pkcs11_handlers_XXXXXX";
        // One key set serves the whole suite. The 2048-bit RSA key fixes the sizes used below:
        // signatures of 256 bytes, and at most 245 bytes of input, since PKCS #1 v1.5 padding
        // takes at least 11.
        MakeKeys(root_template, 2048);
    }
    static void TearDownTestSuite() { FreeKeys(); }
};

TEST_F(TokenHandlers, RsaSignatureVerifiesWithTheKeyFile) {
    pkcs11_object* priv = object(CKO_PRIVATE_KEY, id("rsa", true));
    pkcs11_object* pub = object(CKO_PUBLIC_KEY, id("rsa", true));
    ASSERT_NE(priv, nullptr);
    ASSERT_NE(pub, nullptr);
    pkcs11_token_rsa_handler rsa(*token, 128);
    const bytes info = sha256_info("message to sign");
    CK_ULONG length = 0;  // a length query with a zero length
    ASSERT_EQ(rsa.rsa_sign(*priv, info.data(), info.size(), nullptr, &length), CKR_OK);
    ASSERT_EQ(length, 256u);
    // One byte short of the 256 needed. The length is set again before the real call, because it
    // is also an output.
    length = 255;
    bytes signature(256);
    EXPECT_EQ(rsa.rsa_sign(*priv, info.data(), info.size(), signature.data(), &length), CKR_BUFFER_TOO_SMALL);
    length = 256;
    ASSERT_EQ(rsa.rsa_sign(*priv, info.data(), info.size(), signature.data(), &length), CKR_OK);
    ASSERT_EQ(length, 256u);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(rsa_key, nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    // OpenSSL adds the prefix for the chosen digest itself, so it gets only the 32 digest bytes
    // that follow the first 19.
    EXPECT_EQ(EVP_PKEY_verify(ctx, signature.data(), 256, info.data() + 19, 32), 1);
    EVP_PKEY_CTX_free(ctx);
    EXPECT_EQ(rsa.rsa_verify(*pub, info.data(), info.size(), 128, signature.data(), 256), CKR_OK);
    // One flipped bit keeps the length right and makes the signature wrong, while 255 bytes are
    // refused for their length alone.
    signature[10] ^= 1;
    EXPECT_EQ(rsa.rsa_verify(*pub, info.data(), info.size(), 128, signature.data(), 256), CKR_SIGNATURE_INVALID);
    EXPECT_EQ(rsa.rsa_verify(*pub, info.data(), info.size(), 128, signature.data(), 255), CKR_SIGNATURE_LEN_RANGE);
    // One byte more than the 245 that fit.
    const bytes too_long(246, 1);
    length = 256;
    EXPECT_EQ(rsa.rsa_sign(*priv, too_long.data(), too_long.size(), signature.data(), &length), CKR_DATA_LEN_RANGE);
}

// The token's answers for a signature that does not verify are CKR_SIGNATURE_INVALID whichever
// status word the token uses; other failures keep the token core's code.
TEST_F(TokenHandlers, TokenVerificationFailuresAreSignatureInvalid) {
    pkcs11_object* rsa_priv = object(CKO_PRIVATE_KEY, id("rsa", true));
    pkcs11_object* rsa_pub = object(CKO_PUBLIC_KEY, id("rsa", true));
    pkcs11_object* sm2_priv = object(CKO_PRIVATE_KEY, id("sm2c", true));
    pkcs11_object* sm2_pub = object(CKO_PUBLIC_KEY, id("sm2c", true));
    ASSERT_TRUE(rsa_priv && rsa_pub && sm2_priv && sm2_pub);
    pkcs11_token_rsa_handler rsa(*token, 128);
    pkcs11_token_sm2_handler sm2(*token, 128);
    const bytes info = sha256_info("verified on the token");
    bytes rsa_signature(256);
    CK_ULONG length = 256;
    ASSERT_EQ(rsa.rsa_sign(*rsa_priv, info.data(), info.size(), rsa_signature.data(), &length), CKR_OK);
    // Any 32 bytes will do as the digest, because the handler signs it as it stands. Both
    // signatures are good, so the failures below can come only from the injected status words.
    uint8_t e[32] = {1, 2, 3}, rs[64];
    length = 64;
    ASSERT_EQ(sm2.sm2_sign(*sm2_priv, e, 32, rs, &length), CKR_OK);
    const struct {
        const char* status_word;
        CK_RV expected;
    } cases[] = {{"6A98", CKR_SIGNATURE_INVALID}, {"6984", CKR_SIGNATURE_INVALID}, {"6A88", 0x0A00002E}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status_word);
        sim.fault_script(std::string("sw RSAVerify * ") + c.status_word + "\nsw ECCVerify * " + c.status_word + "\n");
        EXPECT_EQ(rsa.rsa_verify(*rsa_pub, info.data(), info.size(), 128, rsa_signature.data(), 256), c.expected);
        EXPECT_EQ(sm2.sm2_verify(e, *sm2_pub, 32, rs, 64), c.expected);
    }
    sim.clear_faults();
    // The same signatures verify once the faults are gone, which shows that the signatures were
    // not to blame.
    EXPECT_EQ(rsa.rsa_verify(*rsa_pub, info.data(), info.size(), 128, rsa_signature.data(), 256), CKR_OK);
    EXPECT_EQ(sm2.sm2_verify(e, *sm2_pub, 32, rs, 64), CKR_OK);
}

TEST_F(TokenHandlers, RsaEncryptionOpensWithTheKeyFile) {
    pkcs11_object* pub = object(CKO_PUBLIC_KEY, id("rsa", true));
    ASSERT_NE(pub, nullptr);
    pkcs11_token_rsa_handler rsa(*token, 128);
    // The smallest input, one in between and the largest that fits.
    for (size_t size : {size_t{1}, size_t{16}, size_t{245}}) {
        bytes plain(size);
        // The values wrap at 256, and at index 73 the result is 512, stored as 0. The longest
        // input thus holds a zero byte, which must not be taken for the end of the text or of the
        // padding.
        for (size_t i = 0; i < size; ++i) plain[i] = static_cast<uint8_t>(i * 7 + 1);
        CK_ULONG length = 0;
        ASSERT_EQ(rsa.rsa_encrypt(*pub, plain.data(), plain.size(), nullptr, &length), CKR_OK);
        bytes cipher(length);
        ASSERT_EQ(rsa.rsa_encrypt(*pub, plain.data(), plain.size(), cipher.data(), &length), CKR_OK);
        // The padding is random, so a ciphertext cannot be compared with an expected one; it has
        // to be opened with the private key.
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(rsa_key, nullptr);
        ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        bytes opened(256);
        size_t opened_length = opened.size();
        ASSERT_EQ(EVP_PKEY_decrypt(ctx, opened.data(), &opened_length, cipher.data(), length), 1) << size;
        // The buffer has the full 256 bytes, so it is cut to the length OpenSSL reports before the
        // comparison.
        opened.resize(opened_length);
        EXPECT_EQ(opened, plain);
        EVP_PKEY_CTX_free(ctx);
    }
    bytes too_long(246, 1), out(256);
    CK_ULONG length = 256;
    EXPECT_EQ(rsa.rsa_encrypt(*pub, too_long.data(), too_long.size(), out.data(), &length), CKR_DATA_LEN_RANGE);
}

TEST_F(TokenHandlers, Sm2SignatureVerifiesWithTheKeyFile) {
    pkcs11_object* priv = object(CKO_PRIVATE_KEY, id("sm2c", true));
    pkcs11_object* pub = object(CKO_PUBLIC_KEY, id("sm2c", true));
    ASSERT_NE(priv, nullptr);
    ASSERT_NE(pub, nullptr);
    // The value has to be loaded before the lookup of the Z attribute that follows.
    ASSERT_EQ(token->containers->load_value(*token, *pub), CKR_OK);
    const pkcs11_attribute* z = pub->attributes.find(VCOS_CKA_SM2_Z);
    ASSERT_NE(z, nullptr);
    const std::string message = "SM2 message";
    // SM2 signs the SM3 digest of Z followed by the message. The handler takes that digest
    // ready-made, while OpenSSL gets the plain message below and works out the digest on its own,
    // so the two agree only if the stored Z is right.
    bytes input = z->value;
    input.insert(input.end(), message.begin(), message.end());
    uint8_t e[32];
    sm3_digest(input.data(), input.size(), e);
    pkcs11_token_sm2_handler sm2(*token, 1);
    CK_ULONG length = 0;
    ASSERT_EQ(sm2.sm2_sign(*priv, e, 32, nullptr, &length), CKR_OK);
    // The values r and s, 32 bytes each.
    ASSERT_EQ(length, 64u);
    uint8_t rs[64];
    ASSERT_EQ(sm2.sm2_sign(*priv, e, 32, rs, &length), CKR_OK);
    EXPECT_TRUE(openssl_sm2_verify(sm2_key, message, rs));
    EXPECT_EQ(sm2.sm2_verify(e, *pub, 32, rs, 64), CKR_OK);
    // This time the digest changes and the signature stays as it was.
    e[0] ^= 1;
    EXPECT_EQ(sm2.sm2_verify(e, *pub, 32, rs, 64), CKR_SIGNATURE_INVALID);
    // Only a 32-byte digest can be signed; longer data is refused and not hashed first.
    uint8_t long_data[64] = {};
    EXPECT_EQ(sm2.sm2_sign(*priv, long_data, 64, rs, &length), CKR_DATA_LEN_RANGE);
    // The digest is still altered, but the wrong signature length is reported first.
    EXPECT_EQ(sm2.sm2_verify(e, *pub, 32, rs, 63), CKR_SIGNATURE_LEN_RANGE);
}

// Consumers pair a private key with its public key by ID and label: both halves of every pair
// carry one label, from the container, or the one a caller gave either half.
TEST_F(TokenHandlers, KeyPairsShareOneLabel) {
    auto label = [](const pkcs11_object& o) { return p11test::attribute_text(o, CKA_LABEL); };
    for (const char* name : {"rsa", "sm2c"}) {
        pkcs11_object* pub = object(CKO_PUBLIC_KEY, id(name, true));
        pkcs11_object* priv = object(CKO_PRIVATE_KEY, id(name, true));
        ASSERT_TRUE(pub && priv);
        // The label of a stored key is the container name with its terminating zero, so "rsa"
        // gives four bytes.
        EXPECT_EQ(label(*pub), std::string(name) + '\0');
        EXPECT_EQ(label(*priv), label(*pub));
    }
    CK_ULONG bits = 1024;
    const char given[] = "my key";
    CK_ATTRIBUTE rsa_template[] = {{CKA_MODULUS_BITS, &bits, sizeof(bits)}};
    CK_ATTRIBUTE labelled[] = {{CKA_LABEL, const_cast<char*>(given), sizeof(given) - 1}};
    pkcs11_token_rsa_handler rsa(*token, 128);
    for (bool caller_label : {false, true}) {
        auto pub = pkcs11_object::build(CKO_PUBLIC_KEY, rsa_template, 1, 1);
        // The RSA pair gets the caller's label on the private half and the SM2 pair below on the
        // public half, so it is seen to spread in both directions.
        auto priv = pkcs11_object::build(CKO_PRIVATE_KEY, caller_label ? labelled : nullptr, caller_label ? 1 : 0, 1);
        ASSERT_EQ(rsa.rsa_generate_key_pair(*pub, *priv), CKR_OK);
        const pkcs11_attribute* container = pub->attributes.find(VCOS_CKA_CONTAINER_NAME);
        ASSERT_NE(container, nullptr);
        // Without a caller's label the whole container name is expected, with any zero byte in it.
        // With one, the private half's label after generation is the measure for both halves.
        const std::string expected =
            caller_label ? label(*priv) : std::string(container->value.begin(), container->value.end());
        EXPECT_EQ(label(*pub), expected) << caller_label;
        EXPECT_EQ(label(*priv), expected) << caller_label;
        // A search with rfind at position 0 tests for a prefix: the label must begin with the
        // caller's text, and what follows is left open.
        if (caller_label) EXPECT_EQ(expected.rfind(given, 0), 0u) << expected;
    }
    CK_ATTRIBUTE sm2_labelled[] = {{CKA_LABEL, const_cast<char*>(given), sizeof(given) - 1}};
    auto sm2_pub = pkcs11_object::build(CKO_PUBLIC_KEY, sm2_labelled, 1, 1);
    auto sm2_priv = pkcs11_object::build(CKO_PRIVATE_KEY, nullptr, 0, 1);
    pkcs11_token_sm2_handler sm2(*token, 1);
    ASSERT_EQ(sm2.sm2_generate_key_pair(*sm2_pub, *sm2_priv), CKR_OK);
    EXPECT_EQ(label(*sm2_priv), label(*sm2_pub));
    EXPECT_EQ(label(*sm2_priv).rfind(given, 0), 0u);
}

TEST_F(TokenHandlers, GeneratedPairsVerifyTheirOwnSignatures) {
    CK_ULONG bits = 2048;
    CK_ATTRIBUTE rsa_template[] = {{CKA_MODULUS_BITS, &bits, sizeof(bits)}};
    auto pub = pkcs11_object::build(CKO_PUBLIC_KEY, rsa_template, 1, 1);
    auto priv = pkcs11_object::build(CKO_PRIVATE_KEY, nullptr, 0, 1);
    pkcs11_token_rsa_handler rsa(*token, 128);
    ASSERT_EQ(rsa.rsa_generate_key_pair(*pub, *priv), CKR_OK);
    const pkcs11_attribute* name = pub->attributes.find(VCOS_CKA_CONTAINER_NAME);
    ASSERT_NE(name, nullptr);
    // Built from a C string, so the terminating zero is left out of the 25 characters; id puts it
    // back for the comparison below.
    const std::string container(reinterpret_cast<const char*>(name->value.data()));
    EXPECT_EQ(container.size(), 25u);
    EXPECT_EQ(pub->attributes.find(CKA_ID)->value, id(container, false));
    const bytes info = sha256_info("generated");
    bytes signature(256);
    CK_ULONG length = 256;
    ASSERT_EQ(rsa.rsa_sign(*priv, info.data(), info.size(), signature.data(), &length), CKR_OK);
    EXPECT_EQ(rsa.rsa_verify(*pub, info.data(), info.size(), 128, signature.data(), 256), CKR_OK);

    // The template points at bits, so the new value reaches it without a rebuild. The size is
    // refused before a container name is set, and the public object stays without one.
    bits = 1536;
    auto odd = pkcs11_object::build(CKO_PUBLIC_KEY, rsa_template, 1, 1);
    auto odd_priv = pkcs11_object::build(CKO_PRIVATE_KEY, nullptr, 0, 1);
    EXPECT_EQ(rsa.rsa_generate_key_pair(*odd, *odd_priv), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_FALSE(odd->attributes.has(VCOS_CKA_CONTAINER_NAME));

    // SM2 with key keySpec 1 asked: the token fills the signature half, and the objects say so.
    CK_ULONG keySpec = 1;
    CK_ATTRIBUTE sm2_template[] = {{VCOS_CKA_KEY_SPEC, &keySpec, sizeof(keySpec)}};
    auto sm2_pub = pkcs11_object::build(CKO_PUBLIC_KEY, sm2_template, 1, 1);
    auto sm2_priv = pkcs11_object::build(CKO_PRIVATE_KEY, nullptr, 0, 1);
    pkcs11_token_sm2_handler sm2(*token, 1);
    ASSERT_EQ(sm2.sm2_generate_key_pair(*sm2_pub, *sm2_priv), CKR_OK);
    CK_ULONG stored = 0;
    ASSERT_EQ(sm2_priv->attributes.read_ulong(VCOS_CKA_KEY_SPEC, &stored), CKR_OK);
    // The private object must hold the key spec the token really used, 2, and not the 1 that was
    // asked for.
    EXPECT_EQ(stored, 2u);
    // An uncompressed point has 65 bytes: one format byte and two coordinates of 32. The DER octet
    // string around it adds two more.
    EXPECT_EQ(sm2_pub->attributes.length(CKA_EC_POINT), 67u);
    uint8_t e[32], rs[64];
    std::memset(e, 0x42, sizeof(e));
    // The variable still holds the RSA size of 256, so it has to be brought down to the real size
    // of rs.
    length = 64;
    ASSERT_EQ(sm2.sm2_sign(*sm2_priv, e, 32, rs, &length), CKR_OK);
    EXPECT_EQ(sm2.sm2_verify(e, *sm2_pub, 32, rs, 64), CKR_OK);
}

}  // namespace
