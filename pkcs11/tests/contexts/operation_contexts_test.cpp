// The operation contexts on a simulated token behind the platform's fake PC/SC table, with OpenSSL
// as the oracle: token and host ciphers, digests, derivations, RSA and SM2 signatures, X9.31
// blocks, wrapping, and the answers to bad parameters.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkcs11/contexts/key_ctx_factory.h"
#include "pkcs11/contexts/pkcs11_algo.h"
#include "pkcs11/contexts/x931_padding.h"
#include "pkcs11/frame/library_settings.h"
#include "pkcs11/hash/sm3.h"
#include "pkcs11/objects/vendor_attributes.h"
#include "pkcs11/token/core_calls.h"
#include "pkcs11/token/pkcs11_token.h"
#include "platform/clock.h"
#include "platform/pcsc_fake.h"
#include "testing/token/SimToken.h"
#include "pkcs11/tests/support/model_token_fixture.h"

namespace {

using namespace pkcs11;
using bytes = std::vector<uint8_t>;

// Repeatable test data: each byte is 13 more than the one before, modulo 256, so pattern(3) is 1,
// 14, 27. Different seeds give different keys, IVs and messages of the same length.
bytes pattern(size_t n, uint8_t seed = 1) {
    bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
    return b;
}

// In OpenSSL 3 the ciphers RC2 and RC4 come from the legacy provider. Loading a provider
// explicitly turns off the automatic default one, so both are loaded by name. The context is made
// on the first call and kept for the rest of the process.
OSSL_LIB_CTX* legacy_library() {
    static OSSL_LIB_CTX* ctx = [] {
        OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
        OSSL_PROVIDER_load(c, "default");
        OSSL_PROVIDER_load(c, "legacy");
        return c;
    }();
    return ctx;
}

// OpenSSL's cipher over the whole input; padding only when asked.
bytes openssl_cipher(const char* name, const bytes& key, const bytes& iv, const bytes& in, bool encrypt,
                     bool padding = false, size_t rc2_bits = 0) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(legacy_library(), name, nullptr);
    EXPECT_NE(cipher, nullptr) << name;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // This first init selects the cipher without a key. The key length and the RC2 bits have to be
    // in place before the second init, which takes the key and expands it.
    EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt, nullptr);
    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size()));
    if (rc2_bits) {
        OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_RC2_KEYBITS, &rc2_bits), OSSL_PARAM_END};
        EVP_CIPHER_CTX_set_params(ctx, params);
    }
    EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt, nullptr);
    // OpenSSL pads by default, so the unpadded cases must switch it off; otherwise 48 bytes would
    // come out with a further block.
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    // The spare 64 bytes hold the padding block that the final step may add.
    bytes out(in.size() + 64);
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    out.resize(static_cast<size_t>(n + m));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return out;
}

bytes openssl_digest(const char* name, const bytes& in) {
    bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(in.data(), in.size(), out.data(), &n, EVP_get_digestbyname(name), nullptr);
    out.resize(n);
    return out;
}

// Builds a secret key object from a template with class, token flag, value and length. The flag
// alone makes the key count as a token key, which lets the factory's rules be tested without
// storing anything.
std::unique_ptr<pkcs11_object> secret_key(const bytes& value, bool token = false) {
    CK_OBJECT_CLASS object_class = CKO_SECRET_KEY;
    CK_BBOOL on_token = token ? CK_TRUE : CK_FALSE;
    CK_ULONG length = value.size();
    CK_ATTRIBUTE entries[] = {{CKA_CLASS, &object_class, sizeof(object_class)},
                              {CKA_TOKEN, &on_token, sizeof(on_token)},
                              {CKA_VALUE, const_cast<uint8_t*>(value.data()), value.size()},
                              {CKA_VALUE_LEN, &length, sizeof(length)}};
    return pkcs11_object::build(CKO_SECRET_KEY, entries, 4, 0);
}

// An empty parameter becomes a null pointer with length 0. Otherwise the mechanism only points
// into the caller's bytes, which must outlive its use.
CK_MECHANISM mechanism(CK_MECHANISM_TYPE type, const bytes& parameter = {}) {
    return {type, parameter.empty() ? nullptr : const_cast<uint8_t*>(parameter.data()),
            static_cast<CK_ULONG>(parameter.size())};
}

// A whole encryption or decryption through the context's update and final steps, the input cut
// into the given chunk sizes (repeated).
CK_RV in_chunks(pkcs11_key_ctx& ctx, bool encrypt, const bytes& in, const std::vector<size_t>& sizes, bytes* out) {
    out->clear();
    size_t at = 0;
    for (size_t i = 0; at < in.size(); ++i) {
        // The sizes repeat until the input runs out and the last chunk is cut: 48 bytes with {5,
        // 11, 3, 17} go in as 5, 11, 3, 17, 5, 7.
        size_t n = std::min(sizes[i % sizes.size()], in.size() - at);
        // An update can give more than its own input, because bytes held back by earlier updates
        // come out with it; hence the spare room.
        bytes chunk(n + 64);
        CK_ULONG length = chunk.size();
        CK_RV rv = encrypt ? ctx.encrypt_update(in.data() + at, n, chunk.data(), &length)
                           : ctx.decrypt_update(in.data() + at, n, chunk.data(), &length);
        if (rv != CKR_OK) return rv;
        out->insert(out->end(), chunk.begin(), chunk.begin() + static_cast<long>(length));
        at += n;
    }
    // The final step releases whatever is still held back, such as the padded last block. Its
    // result is the helper's result, so callers see a wrong total length here.
    bytes last(64);
    CK_ULONG length = last.size();
    CK_RV rv = encrypt ? ctx.encrypt_final(last.data(), &length) : ctx.decrypt_final(last.data(), &length);
    if (rv == CKR_OK) out->insert(out->end(), last.begin(), last.begin() + static_cast<long>(length));
    return rv;
}

// Shares one set of keys among the tests: they are made before the first test and freed after the
// last. The helpers find the key objects, create contexts through the factory and run whole
// operations on them.
class OperationContexts : public p11test::ModelTokenTest {
protected:
    static void SetUpTestSuite() {
        static char root_template[] = "/tmp/pkcs11_contexts_XXXXXX";
        MakeKeys(root_template, 1024);
    }
    static void TearDownTestSuite() { FreeKeys(); }

    // The object of a signature half by container name.
    pkcs11_object* object(CK_OBJECT_CLASS object_class, const std::string& name) {
        // The objects are looked up by container name, a NUL and the letter S, so "rsa" is
        // searched as 72 73 61 00 53.
        bytes wanted(name.begin(), name.end());
        wanted.push_back(0);
        wanted.push_back('S');
        return ModelTokenTest::object(object_class, wanted);
    }
    std::unique_ptr<pkcs11_key_ctx> ctx(CK_MECHANISM_TYPE type, const pkcs11_object* key, const bytes& parameter = {}) {
        // The mechanism lives only for the factory call; the parameter bytes belong to the caller.
        CK_MECHANISM m = mechanism(type, parameter);
        return create_key_ctx(*token, m, key);
    }
    // One-shot through the context after its init.
    CK_RV one_shot(CK_MECHANISM_TYPE type, const pkcs11_object& key, const bytes& parameter, bool encrypt,
                   const bytes& in, bytes* out) {
        // The factory answers null for a mechanism it does not serve. That becomes an error code
        // here, so a test fails on its assertion and not on a null pointer.
        auto c = ctx(type, &key, parameter);
        if (!c) return CKR_MECHANISM_INVALID;
        CK_RV rv = encrypt ? c->encrypt_init() : c->decrypt_init();
        if (rv != CKR_OK) return rv;
        CK_ULONG length = 0;
        // The first call passes no buffer and only asks for the length. It must leave the
        // operation active, because the second call runs without another init.
        rv = encrypt ? c->encrypt(in.data(), in.size(), nullptr, &length) : c->decrypt(in.data(), in.size(), nullptr, &length);
        if (rv != CKR_OK) return rv;
        out->assign(length, 0);
        rv = encrypt ? c->encrypt(in.data(), in.size(), out->data(), &length)
                     : c->decrypt(in.data(), in.size(), out->data(), &length);
        // The length first given may be an upper bound, so the buffer is cut to what the second
        // call reports.
        out->resize(length);
        return rv;
    }
};

TEST_F(OperationContexts, EveryRowButKeyGenerationHasAContextAndTheFactoryRules) {
    // One 24-byte key serves all the rows, since creating a context does not check the key length;
    // that check comes with the init, as the tests of bad keys show.
    auto key = secret_key(pattern(24));
    for (const pkcs11_mechanism& row : token->mechanisms.rows())
        EXPECT_NE(ctx(row.type, key.get()), nullptr) << std::hex << row.type;
    // Pins the size of the mechanism table, so a row added or removed has to be reflected here.
    EXPECT_EQ(token->mechanisms.count(), 47u);
    EXPECT_NE(ctx(CKM_SHA384, nullptr), nullptr);         // a context without a row
    // A digest that has a context does not bring its key derivation along: SHA-384 has the first
    // and not the second.
    EXPECT_EQ(ctx(CKM_SHA384_KEY_DERIVATION, key.get()), nullptr);
    EXPECT_EQ(ctx(CKM_SHA224, nullptr), nullptr);
    auto on_token = secret_key(pattern(16), true);
    // For keys flagged as token keys the factory gives no RC4 or RC2 ECB context, while triple DES
    // still gets one.
    EXPECT_EQ(ctx(CKM_RC4, on_token.get()), nullptr);
    EXPECT_EQ(ctx(CKM_RC2_ECB, on_token.get()), nullptr);
    EXPECT_NE(ctx(CKM_DES3_ECB, on_token.get()), nullptr);
}

TEST_F(OperationContexts, AlgorithmRecordsOfTheVendorAndPaddedRows) {
    struct algo_case {
        CK_MECHANISM_TYPE type;
        size_t key_length;
        ULONG algorithm;
        size_t block;
        bool padding;
    };
    // The padded and unpadded CBC rows 0x83000102 and 0x83000103 share the algorithm 0x102 and
    // differ only in the padding flag. For AES the key length takes part in the choice, so the
    // same mechanism needs a key of the right size to give the expected record.
    const algo_case cases[] = {
        {0x83000101, 16, 0x101, 16, false}, {0x83000102, 16, 0x102, 16, false}, {0x83000103, 16, 0x102, 16, true},
        {0x83000403, 16, 0x402, 16, true},  {CKM_DES3_CBC_PAD, 24, 0x80000242, 8, true},
        {CKM_AES_CBC, 32, 0x80000142, 16, false}, {CKM_AES_ECB, 24, 0x80000121, 16, false},
    };
    for (const algo_case& c : cases) {
        auto key = secret_key(pattern(c.key_length));
        pkcs11_algo algo(c.type, key.get());
        EXPECT_EQ(algo.algorithm, c.algorithm) << std::hex << c.type;
        EXPECT_EQ(algo.block_size, c.block);
        EXPECT_EQ(algo.padding, c.padding);
    }
    EXPECT_EQ(pkcs11_algo(CKM_SHA384, nullptr).digest_length, 48u);
    // An algorithm of 0 marks a mechanism without a record; the factory gives no context for the
    // same digest in the test above.
    EXPECT_EQ(pkcs11_algo(CKM_SHA224, nullptr).algorithm, 0u);
}

// One row of the token cipher test. An IV length of 0 gives an empty parameter, as ECB needs; the
// padding flag sets both the oracle's padding and the length of the plaintext.
struct token_cipher_case {
    CK_MECHANISM_TYPE type;
    size_t key_length;
    const char* openssl_name;
    size_t iv_length;
    bool padding;
};

// Each row is encrypted in one call and compared with OpenSSL, decrypted back, and encrypted again
// in pieces. The pieces must give the same bytes, so how the input is cut can have no effect on
// the output.
TEST_F(OperationContexts, TokenCiphersEqualOpenSSLInOneShotAndInPieces) {
    const token_cipher_case cases[] = {
        {CKM_DES_ECB, 8, "DES-EDE3-ECB", 0, false},       {CKM_DES_CBC, 8, "DES-EDE3-CBC", 8, false},
        {CKM_DES_CBC_PAD, 8, "DES-EDE3-CBC", 8, true},    {CKM_DES3_CBC_PAD, 24, "DES-EDE3-CBC", 8, true},
        {CKM_AES_ECB, 16, "AES-128-ECB", 0, false},       {CKM_AES_CBC, 16, "AES-128-CBC", 16, false},
        {CKM_AES_CBC_PAD, 16, "AES-128-CBC", 16, true},   {CKM_AES_CBC, 32, "AES-256-CBC", 16, false},
        {0x83000401, 16, "SM4-ECB", 0, false},            {0x83000402, 16, "SM4-CBC", 16, false},
        {0x83000403, 16, "SM4-CBC", 16, true},
    };
    for (const token_cipher_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.openssl_name);
        bytes key_value = pattern(c.key_length, 7), iv = pattern(c.iv_length, 3);
        // Single DES is DES-EDE3 with the key three times.
        bytes oracle_key = key_value;
        // Under three equal keys the first two passes of encrypt, decrypt, encrypt cancel out,
        // which leaves a single DES encryption.
        if (c.key_length == 8) oracle_key = {key_value.begin(), key_value.end()}, oracle_key.insert(oracle_key.end(), key_value.begin(), key_value.end()), oracle_key.insert(oracle_key.end(), key_value.begin(), key_value.end());
        auto key = secret_key(key_value);
        // 45 is no multiple of 8 or 16, so the padded rows really pad, up to 48 bytes in both
        // block sizes. The unpadded rows need whole blocks, and 48 fits both.
        const bytes plain = pattern(c.padding ? 45 : 48, 9);
        const bytes expected = openssl_cipher(c.openssl_name, oracle_key, iv, plain, true, c.padding);
        bytes cipher, opened;
        ASSERT_EQ(one_shot(c.type, *key, iv, true, plain, &cipher), CKR_OK);
        EXPECT_EQ(cipher, expected);
        ASSERT_EQ(one_shot(c.type, *key, iv, false, cipher, &opened), CKR_OK);
        EXPECT_EQ(opened, plain);
        auto chunked = ctx(c.type, key.get(), iv);
        ASSERT_EQ(chunked->encrypt_init(), CKR_OK);
        // The pieces of 5 and 11 bytes first stop inside a block and then complete 16 bytes; the
        // later ones cross block borders.
        ASSERT_EQ(in_chunks(*chunked, true, plain, {5, 11, 3, 17}, &cipher), CKR_OK);
        EXPECT_EQ(cipher, expected);
    }
}

// The same comparison for the remaining ciphers, with the pieces run through decryption here. The
// oracle's ciphertext is the input, so decryption is checked on its own and not only as the
// reverse of the context's encryption.
TEST_F(OperationContexts, HostCiphersEqualOpenSSLInOneShotAndInPieces) {
    struct host_case {
        CK_MECHANISM_TYPE type;
        bytes key;
        bytes parameter;
        const char* name;
        bytes iv;
        size_t rc2_bits;
    };
    CK_ULONG bits = 40;
    // The RC2 ECB parameter is the count of effective key bits as the raw bytes of a CK_ULONG. For
    // CBC the 8-byte IV follows it, which with an 8-byte CK_ULONG makes 16 bytes.
    bytes rc2_ecb(reinterpret_cast<uint8_t*>(&bits), reinterpret_cast<uint8_t*>(&bits) + sizeof(bits));
    bytes rc2_cbc = rc2_ecb;
    const bytes iv = pattern(8, 5);
    rc2_cbc.insert(rc2_cbc.end(), iv.begin(), iv.end());
    // The parameter goes to the context, while the IV and the bit count go to OpenSSL, so each row
    // states the same settings twice. The RC2 row without a parameter expects 1024 effective bits.
    const host_case cases[] = {
        {CKM_DES3_ECB, pattern(24), {}, "DES-EDE3-ECB", {}, 0},
        {CKM_DES3_CBC, pattern(24), iv, "DES-EDE3-CBC", iv, 0},
        {CKM_RC2_ECB, pattern(16), rc2_ecb, "RC2-ECB", {}, 40},
        {CKM_RC2_ECB, pattern(16), {}, "RC2-ECB", {}, 1024},
        {CKM_RC2_CBC, pattern(13), rc2_cbc, "RC2-CBC", iv, 40},
        {CKM_RC4, pattern(16), {}, "RC4", {}, 0},
    };
    for (const host_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = secret_key(c.key);
        // RC4 is a stream cipher and takes any length; 53 bytes would be refused by the block
        // ciphers here.
        const bytes plain = pattern(c.type == CKM_RC4 ? 53 : 48, 9);
        const bytes expected = openssl_cipher(c.name, c.key, c.iv, plain, true, false, c.rc2_bits);
        bytes cipher, opened;
        ASSERT_EQ(one_shot(c.type, *key, c.parameter, true, plain, &cipher), CKR_OK);
        EXPECT_EQ(cipher, expected);
        ASSERT_EQ(one_shot(c.type, *key, c.parameter, false, cipher, &opened), CKR_OK);
        EXPECT_EQ(opened, plain);
        auto chunked = ctx(c.type, key.get(), c.parameter);
        ASSERT_EQ(chunked->decrypt_init(), CKR_OK);
        ASSERT_EQ(in_chunks(*chunked, false, expected, {5, 11, 3}, &opened), CKR_OK);
        EXPECT_EQ(opened, plain);
    }
}

TEST_F(OperationContexts, Rc2MatchesTheRfcVectorWithSixtyThreeBits) {
    // 63 bits end inside a byte, so an implementation that rounded the count to 56 or 64 would
    // produce another block.
    CK_ULONG bits = 63;
    bytes parameter(reinterpret_cast<uint8_t*>(&bits), reinterpret_cast<uint8_t*>(&bits) + sizeof(bits));
    auto key = secret_key(bytes(8, 0));
    bytes cipher;
    ASSERT_EQ(one_shot(CKM_RC2_ECB, *key, parameter, true, bytes(8, 0), &cipher), CKR_OK);
    EXPECT_EQ(cipher, (bytes{0xeb, 0xb7, 0x73, 0xf9, 0x93, 0x27, 0x8e, 0xff}));
}

// Follows one context through length queries, short buffers, buffered updates and an incomplete
// last block. The steps build on each other's state, so their order matters.
TEST_F(OperationContexts, HostOneShotLengthsAndBlockRules) {
    auto key = secret_key(pattern(24));
    auto c = ctx(CKM_DES3_ECB, key.get());
    ASSERT_EQ(c->encrypt_init(), CKR_OK);
    const bytes sixteen = pattern(16);
    CK_ULONG length = 0;
    ASSERT_EQ(c->encrypt(sixteen.data(), 16, nullptr, &length), CKR_OK);
    // The query answers with one block more than the input, 24 for 16, although the operation then
    // gives 16.
    EXPECT_EQ(length, 24u);
    bytes out(24);
    length = 16;
    // The buffer is measured against that upper bound: 16 bytes would hold the real output and are
    // still refused. The refusal leaves the operation active, and the same call works with 24.
    EXPECT_EQ(c->encrypt(sixteen.data(), 16, out.data(), &length), CKR_BUFFER_TOO_SMALL);
    length = 24;
    ASSERT_EQ(c->encrypt(sixteen.data(), 16, out.data(), &length), CKR_OK);
    EXPECT_EQ(length, 16u);
    // The completed one-shot call ended the operation, so the updates need a new init.
    ASSERT_EQ(c->encrypt_init(), CKR_OK);
    length = out.size();
    ASSERT_EQ(c->encrypt_update(sixteen.data(), 5, out.data(), &length), CKR_OK);
    // Five bytes make no block and give no output. The next 11 complete 16 bytes, and both blocks
    // come out together.
    EXPECT_EQ(length, 0u);
    length = out.size();
    ASSERT_EQ(c->encrypt_update(sixteen.data() + 5, 11, out.data(), &length), CKR_OK);
    EXPECT_EQ(length, 16u);
    ASSERT_EQ(c->encrypt_update(sixteen.data(), 3, out.data(), &length), CKR_OK);
    length = out.size();
    // The 3 bytes left over cannot form a block and this mechanism does not pad, so the final step
    // reports the length.
    EXPECT_EQ(c->encrypt_final(out.data(), &length), CKR_DATA_LEN_RANGE);
}

// Two operations with one key and different IVs take turns block by block. Each context has to
// keep its own chaining block: if they shared one, the second block of either would be chained to
// the other's ciphertext and differ from OpenSSL's.
TEST_F(OperationContexts, TwoDes3CbcOperationsChainEachThroughItsOwnIv) {
    auto key = secret_key(pattern(24));
    const bytes iv1 = pattern(8, 1), iv2 = pattern(8, 2), plain = pattern(64, 4);
    auto a = ctx(CKM_DES3_CBC, key.get(), iv1);
    auto b = ctx(CKM_DES3_CBC, key.get(), iv2);
    ASSERT_EQ(a->encrypt_init(), CKR_OK);
    ASSERT_EQ(b->encrypt_init(), CKR_OK);
    bytes out_a, out_b;
    for (size_t at = 0; at < plain.size(); at += 8) {
        // The pairs hold plain pointers, so ownership stays with the two contexts above.
        for (auto [c, out] : {std::pair{a.get(), &out_a}, std::pair{b.get(), &out_b}}) {
            bytes block(8);
            CK_ULONG length = 8;
            ASSERT_EQ(c->encrypt_update(plain.data() + at, 8, block.data(), &length), CKR_OK);
            out->insert(out->end(), block.begin(), block.end());
        }
    }
    EXPECT_EQ(out_a, openssl_cipher("DES-EDE3-CBC", pattern(24), iv1, plain, true));
    EXPECT_EQ(out_b, openssl_cipher("DES-EDE3-CBC", pattern(24), iv2, plain, true));
}

// Checks which code each kind of wrong input gives. The codes are part of what callers see, so a
// reordered check that returns another error would fail here.
TEST_F(OperationContexts, BadParametersAndKeysGiveCodes) {
    struct bad_case {
        CK_MECHANISM_TYPE type;
        size_t key_length;
        bytes parameter;
        CK_RV expected;
    };
    // The parameters miss the right size in both directions: a DES IV of 7 bytes or none, an AES
    // IV of 8 or 33, and RC2 parameters of 4 and 12 bytes. The ECB rows with an empty parameter
    // fail on the key instead, 16 bytes for triple DES and 8 for AES.
    const bad_case cases[] = {
        {CKM_DES3_CBC, 24, pattern(7), CKR_MECHANISM_PARAM_INVALID},
        {CKM_DES3_CBC, 24, {}, CKR_MECHANISM_PARAM_INVALID},
        {CKM_DES3_ECB, 16, {}, CKR_KEY_SIZE_RANGE},
        {CKM_RC2_ECB, 16, pattern(4), CKR_MECHANISM_PARAM_INVALID},
        {CKM_RC2_CBC, 16, pattern(12), CKR_MECHANISM_PARAM_INVALID},
        {CKM_AES_CBC, 16, pattern(33), CKR_MECHANISM_PARAM_INVALID},
        {CKM_AES_CBC, 16, pattern(8), CKR_MECHANISM_PARAM_INVALID},
        {CKM_AES_ECB, 8, {}, CKR_KEY_SIZE_RANGE},
    };
    for (const bad_case& c : cases) {
        auto key = secret_key(pattern(c.key_length));
        auto context = ctx(c.type, key.get(), c.parameter);
        // The factory accepts these inputs; the refusal belongs to the init.
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->encrypt_init(), c.expected) << std::hex << c.type << " " << c.parameter.size();
    }
    // The simulated token has no SM1: its refusal comes back as the core's code.
    auto sm1 = secret_key(pattern(16));
    auto context = ctx(0x83000101, sm1.get());
    CK_RV rv = context->encrypt_init();
    EXPECT_NE(rv, CKR_OK);
    // Codes of the token core are passed through without translation, so the test asks only for
    // the range and not for one value.
    EXPECT_GE(rv, 0x0A000000u);
    // A key of another class.
    auto wrong = ctx(CKM_AES_ECB, object(CKO_PUBLIC_KEY, "rsa"));
    // The class of the key is checked at init: a public key cannot serve a symmetric cipher. For
    // RSA signing, the next case, the same key gives a different code.
    EXPECT_EQ(wrong->encrypt_init(), CKR_KEY_FUNCTION_NOT_PERMITTED);
    auto rsa_wrong = ctx(CKM_RSA_PKCS, object(CKO_PUBLIC_KEY, "rsa"));
    EXPECT_EQ(rsa_wrong->sign_init(), CKR_TEMPLATE_INCONSISTENT);
    // Updates before an init.
    auto idle = ctx(CKM_DES3_ECB, sm1.get());
    bytes out(16);
    CK_ULONG length = 16;
    // This 16-byte key would fail a triple DES init, but none has run, so the answer comes from
    // the state check.
    EXPECT_EQ(idle->encrypt_update(out.data(), 8, out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(OperationContexts, DigestsEqualOpenSSL) {
    const std::pair<CK_MECHANISM_TYPE, const char*> cases[] = {
        {CKM_MD5, "MD5"}, {CKM_SHA_1, "SHA1"}, {CKM_SHA256, "SHA256"}, {CKM_SHA384, "SHA384"},
        {CKM_SHA512, "SHA512"}, {0x83000300, "SM3"}};
    // 3001 bytes span many hash blocks. The loop below feeds them as three parts of 997 and a last
    // one of 10.
    const bytes message = pattern(3001, 2);
    for (auto [type, name] : cases) {
        SCOPED_TRACE(name);
        const bytes expected = openssl_digest(name, message);
        auto c = ctx(type, nullptr);
        ASSERT_EQ(c->digest_init(), CKR_OK);
        CK_ULONG length = 0;
        // Asking for the length must not consume the operation, because the real call follows
        // without another init.
        ASSERT_EQ(c->digest(message.data(), message.size(), nullptr, &length), CKR_OK);
        ASSERT_EQ(length, expected.size());
        bytes out(length);
        ASSERT_EQ(c->digest(message.data(), message.size(), out.data(), &length), CKR_OK);
        EXPECT_EQ(out, expected);
        ASSERT_EQ(c->digest_init(), CKR_OK);
        for (size_t at = 0; at < message.size(); at += 997)
            ASSERT_EQ(c->digest_update(message.data() + at, std::min<size_t>(997, message.size() - at)), CKR_OK);
        // One byte too few must neither lose the digest nor end the operation. The refused call
        // also has to put the needed length into the variable, since the next call passes it on
        // unchanged.
        length = out.size() - 1;
        EXPECT_EQ(c->digest_final(out.data(), &length), CKR_BUFFER_TOO_SMALL);
        ASSERT_EQ(c->digest_final(out.data(), &length), CKR_OK);
        EXPECT_EQ(out, expected);
    }
}

// An empty message has its digest: in one call with a valid pointer and length 0, and through
// empty parts, on the token and on the host.
TEST_F(OperationContexts, EmptyMessagesHaveTheirDigests) {
    const std::pair<CK_MECHANISM_TYPE, const char*> cases[] = {
        {CKM_MD5, "MD5"}, {CKM_SHA_1, "SHA1"}, {CKM_SHA256, "SHA256"}, {CKM_SHA384, "SHA384"},
        {CKM_SHA512, "SHA512"}, {0x83000300, "SM3"}};
    // Gives a valid pointer to go with length 0, so the calls test an empty message and not a null
    // argument.
    const CK_BYTE none[1] = {0};
    const bytes part = pattern(40, 5);
    for (auto [type, name] : cases) {
        SCOPED_TRACE(name);
        const bytes empty_digest = openssl_digest(name, {});
        auto c = ctx(type, nullptr);
        ASSERT_EQ(c->digest_init(), CKR_OK);
        bytes out(empty_digest.size());
        CK_ULONG length = out.size();
        ASSERT_EQ(c->digest(none, 0, out.data(), &length), CKR_OK);
        EXPECT_EQ(out, empty_digest);
        ASSERT_EQ(c->digest_init(), CKR_OK);
        ASSERT_EQ(c->digest_update(none, 0), CKR_OK);
        // The length still holds the digest size that the one-shot call left, so it fits the
        // buffer without being set again.
        ASSERT_EQ(c->digest_final(out.data(), &length), CKR_OK);
        EXPECT_EQ(out, empty_digest);
        // Empty parts around a part change nothing.
        ASSERT_EQ(c->digest_init(), CKR_OK);
        ASSERT_EQ(c->digest_update(none, 0), CKR_OK);
        ASSERT_EQ(c->digest_update(part.data(), part.size()), CKR_OK);
        ASSERT_EQ(c->digest_update(none, 0), CKR_OK);
        ASSERT_EQ(c->digest_final(out.data(), &length), CKR_OK);
        EXPECT_EQ(out, openssl_digest(name, part));
    }
}

// Derives keys from a digest of the base key's value and checks how the template settles the
// length. An explicit length counts first, then the fixed size of a key type, and without either
// the whole digest is used.
TEST_F(OperationContexts, DerivedKeyLengths) {
    const bytes base_value = pattern(20);
    auto base = secret_key(base_value);
    const bytes md5 = openssl_digest("MD5", base_value), sha256 = openssl_digest("SHA256", base_value);
    struct derive_case {
        CK_MECHANISM_TYPE type;
        std::vector<CK_ATTRIBUTE> entries;
        CK_RV expected;
        bytes value;
    };
    CK_KEY_TYPE des3 = CKK_DES3, aes = CKK_AES;
    CK_ULONG twenty = 20, forty = 40;
    bytes md5_des3 = md5;
    // An MD5 digest has 16 bytes and a triple DES key needs 24; the expected key is the digest
    // followed by 8 zero bytes.
    md5_des3.resize(24, 0);
    // From the 32 bytes of SHA-256, the AES row takes the first 16, the row asking for 20 takes
    // 20, and the empty template takes all. Forty bytes are more than the digest has, so that row
    // is refused.
    const derive_case cases[] = {
        {CKM_MD5_KEY_DERIVATION, {{CKA_KEY_TYPE, &des3, sizeof(des3)}}, CKR_OK, md5_des3},
        {CKM_SHA256_KEY_DERIVATION, {{CKA_KEY_TYPE, &aes, sizeof(aes)}}, CKR_OK, bytes(sha256.begin(), sha256.begin() + 16)},
        {CKM_SHA256_KEY_DERIVATION, {{CKA_VALUE_LEN, &twenty, sizeof(twenty)}}, CKR_OK, bytes(sha256.begin(), sha256.begin() + 20)},
        {CKM_SHA256_KEY_DERIVATION, {}, CKR_OK, sha256},
        {CKM_SHA256_KEY_DERIVATION, {{CKA_VALUE_LEN, &forty, sizeof(forty)}}, CKR_TEMPLATE_INCONSISTENT, {}},
    };
    for (const derive_case& c : cases) {
        auto derived = pkcs11_object::build(CKO_SECRET_KEY, c.entries.data(), c.entries.size(), 0);
        auto context = ctx(c.type, base.get());
        ASSERT_EQ(context->derive_key(*derived), c.expected);
        // The value is looked up only after success, because a refused derivation need not have
        // set one.
        if (c.expected == CKR_OK) {
            EXPECT_EQ(derived->attributes.find(CKA_VALUE)->value, c.value);
        }
    }
}

// Uses OpenSSL and the same RSA key in both directions: it verifies what the token signs, opens
// what the token encrypts, and encrypts what the token then opens. An error shared by the token's
// own two halves would therefore still show.
TEST_F(OperationContexts, RsaSignaturesAndEncryptionAgainstOpenSSL) {
    pkcs11_object* priv = object(CKO_PRIVATE_KEY, "rsa");
    pkcs11_object* pub = object(CKO_PUBLIC_KEY, "rsa");
    ASSERT_TRUE(priv && pub);
    const bytes message = pattern(300, 8);
    for (auto [type, md] : {std::pair{CKM_SHA256_RSA_PKCS, EVP_sha256()}, std::pair{CKM_SHA1_RSA_PKCS, EVP_sha1()},
                            std::pair{CKM_MD5_RSA_PKCS, EVP_md5()}, std::pair{CKM_SHA512_RSA_PKCS, EVP_sha512()}}) {
        auto signer = ctx(type, priv);
        ASSERT_EQ(signer->sign_init(), CKR_OK);
        CK_ULONG length = 0;
        ASSERT_EQ(signer->sign(message.data(), message.size(), nullptr, &length), CKR_OK);
        // The test key has a 1024-bit modulus, so signatures and ciphertexts are 128 bytes
        // whatever the digest.
        ASSERT_EQ(length, 128u);
        bytes signature(length);
        ASSERT_EQ(signer->sign(message.data(), message.size(), signature.data(), &length), CKR_OK);
        EVP_MD_CTX* md_ctx = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(md_ctx, nullptr, md, nullptr, rsa_key);
        EXPECT_EQ(EVP_DigestVerify(md_ctx, signature.data(), signature.size(), message.data(), message.size()), 1) << type;
        EVP_MD_CTX_free(md_ctx);
        auto verifier = ctx(type, pub);
        ASSERT_EQ(verifier->verify_init(), CKR_OK);
        EXPECT_EQ(verifier->verify(message.data(), message.size(), signature.data(), signature.size()), CKR_OK);
        // One flipped bit keeps the length valid, so the refusal must come from the signature
        // check itself. The verifier is used three times after a single init.
        signature[5] ^= 1;
        EXPECT_EQ(verifier->verify(message.data(), message.size(), signature.data(), signature.size()),
                  CKR_SIGNATURE_INVALID);
        EXPECT_EQ(verifier->verify(message.data(), message.size(), signature.data(), 127), CKR_SIGNATURE_LEN_RANGE);
    }
    // PKCS#1 encryption: k - 11 bytes fit, k - 10 do not; OpenSSL opens what the token sealed.
    bytes cipher, plain = pattern(117);
    ASSERT_EQ(one_shot(CKM_RSA_PKCS, *pub, {}, true, plain, &cipher), CKR_OK);
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(rsa_key, nullptr);
    EVP_PKEY_decrypt_init(pctx);
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING);
    bytes opened(128);
    // OpenSSL reads this as the room available and overwrites it with the length of the message
    // without its padding.
    size_t opened_length = opened.size();
    ASSERT_EQ(EVP_PKEY_decrypt(pctx, opened.data(), &opened_length, cipher.data(), cipher.size()), 1);
    opened.resize(opened_length);
    EXPECT_EQ(opened, plain);
    EVP_PKEY_CTX_free(pctx);
    bytes too_long = pattern(118);
    EXPECT_EQ(one_shot(CKM_RSA_PKCS, *pub, {}, true, too_long, &cipher), CKR_DATA_LEN_RANGE);
    // What OpenSSL seals, the token opens; raw RSA round trips.
    pctx = EVP_PKEY_CTX_new(rsa_key, nullptr);
    EVP_PKEY_encrypt_init(pctx);
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING);
    size_t sealed_length = 128;
    bytes sealed(128);
    ASSERT_EQ(EVP_PKEY_encrypt(pctx, sealed.data(), &sealed_length, plain.data(), 40), 1);
    EVP_PKEY_CTX_free(pctx);
    ASSERT_EQ(one_shot(CKM_RSA_PKCS, *priv, {}, false, sealed, &opened), CKR_OK);
    EXPECT_EQ(opened, bytes(plain.begin(), plain.begin() + 40));
    bytes block = pattern(128, 0), raw_out, raw_back;
    // Raw RSA works on a number that must be below the modulus; a zero first byte guarantees that.
    // The round trip must return all 128 bytes, the leading zero included.
    block[0] = 0;
    ASSERT_EQ(one_shot(CKM_RSA_X_509, *pub, {}, true, block, &raw_out), CKR_OK);
    ASSERT_EQ(one_shot(CKM_RSA_X_509, *priv, {}, false, raw_out, &raw_back), CKR_OK);
    EXPECT_EQ(raw_back, block);
}

// Compares the padded block itself and not just the outcome of a verification. The signature is
// opened with a bare public key operation and matched byte for byte with the block that OpenSSL's
// own padding builds.
TEST_F(OperationContexts, X931BlocksEqualOpenSSLPadding) {
    pkcs11_object* priv = object(CKO_PRIVATE_KEY, "rsa");
    pkcs11_object* pub = object(CKO_PUBLIC_KEY, "rsa");
    const bytes message = pattern(40, 3);
    for (CK_MECHANISM_TYPE type : {CKM_RSA_X9_31, CKM_SHA1_RSA_X9_31}) {
        auto signer = ctx(type, priv);
        ASSERT_EQ(signer->sign_init(), CKR_OK);
        bytes signature(128);
        CK_ULONG length = 128;
        ASSERT_EQ(signer->sign(message.data(), message.size(), signature.data(), &length), CKR_OK);
        // The block under the signature, by OpenSSL's public operation, is OpenSSL's X9.31 padding.
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(rsa_key, nullptr);
        EVP_PKEY_verify_recover_init(pctx);
        // Without padding the whole block is returned, so its header, filler and trailer can be
        // compared too.
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_NO_PADDING);
        bytes recovered(128);
        size_t recovered_length = 128;
        ASSERT_EQ(EVP_PKEY_verify_recover(pctx, recovered.data(), &recovered_length, signature.data(), 128), 1);
        EVP_PKEY_CTX_free(pctx);
        bytes payload = message;
        // The SHA-1 variant signs the 20-byte digest followed by the identifier 0x33, which makes
        // 21 bytes; the plain mechanism pads the 40-byte message as it is.
        if (type == CKM_SHA1_RSA_X9_31) {
            payload = openssl_digest("SHA1", message);
            payload.push_back(0x33);
        }
        bytes expected(128);
        // OpenSSL keeps its X9.31 block padding among the deprecated low-level calls.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        ASSERT_EQ(RSA_padding_add_X931(expected.data(), 128, payload.data(), static_cast<int>(payload.size())), 1);
#pragma GCC diagnostic pop
        EXPECT_EQ(bytes(recovered.begin(), recovered.begin() + recovered_length), expected) << type;
        auto verifier = ctx(type, pub);
        ASSERT_EQ(verifier->verify_init(), CKR_OK);
        EXPECT_EQ(verifier->verify(message.data(), message.size(), signature.data(), 128), CKR_OK);
        bytes other = message;
        other[0] ^= 1;
        EXPECT_EQ(verifier->verify(other.data(), other.size(), signature.data(), 128), CKR_SIGNATURE_INVALID);
    }
    bytes block;
    const bytes h = pattern(127);
    // 126 bytes fill a 128-byte block exactly: one header byte, 0x6A because no filler is needed,
    // and one trailer byte. With 127 there is no room for both, and the padding is refused.
    ASSERT_EQ(x931_pad(h.data(), 126, 128, 128, &block), CKR_OK);
    EXPECT_EQ(block.front(), 0x6A);
    EXPECT_EQ(x931_pad(h.data(), 127, 128, 128, &block), CKR_DATA_INVALID);
    // Here 0xBA follows the 0x6B header at once, with no 0xBB filler between them, and the block
    // is refused.
    bytes bad = {0x6B, 0xBA, 1, 2, 3, 0xCC}, payload;
    EXPECT_EQ(x931_unpad(bad.data(), bad.size(), &payload), CKR_DATA_INVALID);
}

// Covers the mechanism that hashes the message with SM3 and the plain one that takes a finished
// 32-byte value. For the first, OpenSSL checks the signature from outside; encryption is tested as
// a round trip.
TEST_F(OperationContexts, Sm2SignaturesAndEncryption) {
    pkcs11_object* priv = object(CKO_PRIVATE_KEY, "sm2c");
    pkcs11_object* pub = object(CKO_PUBLIC_KEY, "sm2c");
    ASSERT_TRUE(priv && pub);
    const std::string message = "message for SM3 with SM2";
    auto signer = ctx(0x83000001, priv);
    ASSERT_EQ(signer->sign_init(), CKR_OK);
    CK_ULONG length = 64;
    bytes signature(128);
    ASSERT_EQ(signer->sign_update(reinterpret_cast<const CK_BYTE*>(message.data()), message.size()), CKR_OK);
    // As with the block ciphers, the room is checked against an upper bound. A signature has 64
    // bytes, yet a 64-byte buffer is refused and 128 is asked for. The update's data must survive
    // that refusal, because the second call finishes without repeating it.
    EXPECT_EQ(signer->sign_final(signature.data(), &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 128u);
    ASSERT_EQ(signer->sign_final(signature.data(), &length), CKR_OK);
    ASSERT_EQ(length, 64u);
    EXPECT_TRUE(p11test::openssl_sm2_verify(sm2_key, message, signature.data()));
    auto verifier = ctx(0x83000001, pub);
    ASSERT_EQ(verifier->verify_init(), CKR_OK);
    EXPECT_EQ(verifier->verify(reinterpret_cast<const CK_BYTE*>(message.data()), message.size(), signature.data(), 64),
              CKR_OK);
    // The plain SM2 mechanism: 32-byte values only; encryption round trip.
    auto plain_signer = ctx(0x83000000, priv);
    ASSERT_EQ(plain_signer->sign_init(), CKR_OK);
    const bytes value = pattern(32), short_value = pattern(31);
    length = 128;
    // The refused length leaves the signer usable; the 32-byte value is signed after it without a
    // new init. The length is set again because a call may have changed it.
    EXPECT_EQ(plain_signer->sign(short_value.data(), 31, signature.data(), &length), CKR_DATA_LEN_RANGE);
    length = 128;
    ASSERT_EQ(plain_signer->sign(value.data(), 32, signature.data(), &length), CKR_OK);
    auto plain_verifier = ctx(0x83000000, pub);
    ASSERT_EQ(plain_verifier->verify_init(), CKR_OK);
    EXPECT_EQ(plain_verifier->verify(value.data(), 32, signature.data(), 64), CKR_OK);
    bytes cipher, opened;
    const bytes secret = pattern(45);
    ASSERT_EQ(one_shot(0x83000000, *pub, {}, true, secret, &cipher), CKR_OK);
    // The ciphertext is longer than the plaintext by a fixed 164 bytes, so 45 bytes give 209.
    EXPECT_EQ(cipher.size(), 45u + 164u);
    ASSERT_EQ(one_shot(0x83000000, *priv, {}, false, cipher, &opened), CKR_OK);
    EXPECT_EQ(opened, secret);
}

// Every verify path, on the token or the host: a changed message or a changed signature is
// CKR_SIGNATURE_INVALID, a signature of another length CKR_SIGNATURE_LEN_RANGE.
TEST_F(OperationContexts, FailedVerificationsAreSignatureInvalid) {
    // One row for each verify path, with a message length that its mechanism accepts: exactly 32
    // bytes for plain SM2, a whole 128-byte block for raw RSA, and 40 bytes where the padding
    // needs room in the block.
    struct Case {
        CK_MECHANISM_TYPE type;
        const char* key;
        size_t message;
    } cases[] = {{CKM_RSA_PKCS, "rsa", 40},       {CKM_SHA1_RSA_PKCS, "rsa", 300},  {CKM_SHA256_RSA_PKCS, "rsa", 300},
                 {CKM_SHA512_RSA_PKCS, "rsa", 3}, {CKM_MD5_RSA_PKCS, "rsa", 300},   {CKM_RSA_X_509, "rsa", 128},
                 {CKM_RSA_X9_31, "rsa", 40},      {CKM_SHA1_RSA_X9_31, "rsa", 300}, {0x83000000, "sm2c", 32},
                 {0x83000001, "sm2c", 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        pkcs11_object* priv = object(CKO_PRIVATE_KEY, c.key);
        pkcs11_object* pub = object(CKO_PUBLIC_KEY, c.key);
        ASSERT_TRUE(priv && pub);
        bytes message = pattern(c.message, 4);
        message[0] = 0;  // a raw block below the modulus
        auto signer = ctx(c.type, priv);
        ASSERT_EQ(signer->sign_init(), CKR_OK);
        bytes signature(128);
        CK_ULONG length = signature.size();
        ASSERT_EQ(signer->sign(message.data(), message.size(), signature.data(), &length), CKR_OK);
        // Trimmed to the real length, 128 for RSA and 64 for SM2, because the positions changed
        // below and the shortened copy are worked out from it.
        signature.resize(length);
        // Each check gets a fresh context and init, so an earlier failure cannot influence the
        // next answer.
        auto verify = [&](const bytes& m, const bytes& sig) {
            auto verifier = ctx(c.type, pub);
            CK_RV rv = verifier->verify_init();
            return rv != CKR_OK ? rv : verifier->verify(m.data(), m.size(), sig.data(), sig.size());
        };
        EXPECT_EQ(verify(message, signature), CKR_OK);
        bytes changed = message;
        // Changing the last byte leaves the leading zero alone, so the raw block stays below the
        // modulus and the mismatch is what gets reported.
        changed.back() ^= 1;
        EXPECT_EQ(verify(changed, signature), CKR_SIGNATURE_INVALID);
        // The changed bytes are near the start, in the middle and at the end: 1, 64 and 127 for
        // RSA, 1, 32 and 63 for SM2. For SM2 that touches both 32-byte halves of the signature.
        for (size_t at : {size_t{1}, signature.size() / 2, signature.size() - 1}) {
            bytes bad = signature;
            bad[at] ^= 0x10;
            EXPECT_EQ(verify(message, bad), CKR_SIGNATURE_INVALID) << at;
        }
        EXPECT_EQ(verify(message, bytes(signature.begin(), signature.end() - 1)), CKR_SIGNATURE_LEN_RANGE);
    }
}

// Wraps a secret key and unwraps it again, then unwraps an RSA private key that OpenSSL encrypted.
// The class in the template decides how the opened bytes are read: as the key's value or as a DER
// structure.
TEST_F(OperationContexts, WrapAndUnwrapSecretAndRsaKeys) {
    auto wrapping = secret_key(pattern(24, 1));
    auto secret = secret_key(pattern(16, 2));
    auto wrapper = ctx(CKM_DES3_ECB, wrapping.get());
    bytes wrapped(64);
    CK_ULONG length = wrapped.size();
    ASSERT_EQ(wrapper->wrap_key(*secret, wrapped.data(), &length), CKR_OK);
    wrapped.resize(length);
    // Wrapping a secret key is the plain encryption of its value, without padding or header: 16
    // bytes in, 16 bytes out.
    EXPECT_EQ(wrapped, openssl_cipher("DES-EDE3-ECB", pattern(24, 1), {}, pattern(16, 2), true));
    CK_OBJECT_CLASS secret_class = CKO_SECRET_KEY;
    CK_ATTRIBUTE secret_entries[] = {{CKA_CLASS, &secret_class, sizeof(secret_class)}};
    auto unwrapped = pkcs11_object::build(CKO_SECRET_KEY, secret_entries, 1, 0);
    ASSERT_EQ(ctx(CKM_DES3_ECB, wrapping.get())->unwrap_key(wrapped.data(), wrapped.size(), *unwrapped), CKR_OK);
    EXPECT_EQ(unwrapped->attributes.find(CKA_VALUE)->value, pattern(16, 2));
    // A DER RSA private key, wrapped by OpenSSL, unwraps into the key's parts.
    unsigned char* der = nullptr;
    // With a null pointer in der, OpenSSL allocates the buffer itself, so it has to be released
    // with OPENSSL_free once copied.
    int der_length = i2d_PrivateKey(rsa_key, &der);
    bytes plain(der, der + der_length);
    OPENSSL_free(der);
    // The cipher needs whole 8-byte blocks, so the length is rounded up and filled with zeros: 609
    // would become 616. The unwrapping has to accept these zeros after the DER structure.
    plain.resize((plain.size() + 7) / 8 * 8, 0);
    const bytes sealed = openssl_cipher("DES-EDE3-ECB", pattern(24, 1), {}, plain, true);
    CK_OBJECT_CLASS private_class = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE private_entries[] = {{CKA_CLASS, &private_class, sizeof(private_class)}};
    auto rsa = pkcs11_object::build(CKO_PRIVATE_KEY, private_entries, 1, 0);
    ASSERT_EQ(ctx(CKM_DES3_ECB, wrapping.get())->unwrap_key(sealed.data(), sealed.size(), *rsa), CKR_OK);
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(rsa_key, OSSL_PKEY_PARAM_RSA_N, &n);
    bytes modulus(128);
    // Writes the modulus at a fixed width of 128 bytes, the form in which the attribute is
    // compared.
    BN_bn2binpad(n, modulus.data(), 128);
    BN_free(n);
    EXPECT_EQ(rsa->attributes.find(CKA_MODULUS)->value, modulus);
    // Each prime has half the length of the modulus, 64 of 128 bytes.
    EXPECT_EQ(rsa->attributes.length(CKA_PRIME_1), 64u);
    // Garbage to unwrap and a wrong class give codes.
    auto garbage = pkcs11_object::build(CKO_PRIVATE_KEY, private_entries, 1, 0);
    // These bytes open to the 16-byte secret key, which is no DER private key, so the unwrapping
    // fails on the content and not on the block length.
    EXPECT_EQ(ctx(CKM_DES3_ECB, wrapping.get())->unwrap_key(wrapped.data(), wrapped.size(), *garbage), CKR_DATA_INVALID);
    CK_OBJECT_CLASS data_class = CKO_DATA;
    CK_ATTRIBUTE data_entries[] = {{CKA_CLASS, &data_class, sizeof(data_class)}};
    auto data = pkcs11_object::build(CKO_DATA, data_entries, 1, 0);
    // A data object is no key at all, so its class is refused with a code of its own.
    EXPECT_EQ(ctx(CKM_DES3_ECB, wrapping.get())->unwrap_key(wrapped.data(), wrapped.size(), *data),
              CKR_WRAPPING_KEY_TYPE_INCONSISTENT);
    // The token's symmetric context wraps token keys only.
    auto aes = secret_key(pattern(16, 3));
    length = 64;
    EXPECT_EQ(ctx(CKM_AES_ECB, aes.get())->wrap_key(*secret, wrapped.data(), &length), CKR_FUNCTION_NOT_SUPPORTED);
}

// Generates keys into objects whose templates give a length or leave it out. Triple DES needs
// none, since its keys have 24 bytes; the other three rows ask for 5 bytes and must get exactly
// that.
TEST_F(OperationContexts, GeneratedKeysHaveTheirLengths) {
    CK_ULONG five = 5;
    CK_ATTRIBUTE with_length[] = {{CKA_VALUE_LEN, &five, sizeof(five)}};
    for (auto [type, entries, count, expected] :
         {std::tuple{CKM_DES3_KEY_GEN, static_cast<CK_ATTRIBUTE*>(nullptr), 0, size_t{24}},
          std::tuple{CKM_AES_KEY_GEN, with_length, 1, size_t{5}}, std::tuple{CKM_RC4_KEY_GEN, with_length, 1, size_t{5}},
          std::tuple{CKM_RC2_KEY_GEN, with_length, 1, size_t{5}}}) {
        auto key = pkcs11_object::build(CKO_SECRET_KEY, entries, count, 0);
        // The same object serves as the context's key and as the target that receives the value.
        ASSERT_EQ(ctx(type, key.get())->generate_key(*key), CKR_OK);
        EXPECT_EQ(key->attributes.length(CKA_VALUE), expected) << type;
    }
    // RC4 takes keys of at most 256 bytes, so 300 is refused with the code for the key size.
    CK_ULONG too_long = 300;
    CK_ATTRIBUTE long_entries[] = {{CKA_VALUE_LEN, &too_long, sizeof(too_long)}};
    auto key = pkcs11_object::build(CKO_SECRET_KEY, long_entries, 1, 0);
    EXPECT_EQ(ctx(CKM_RC4_KEY_GEN, key.get())->generate_key(*key), CKR_KEY_SIZE_RANGE);
}

}  // namespace
