// The key, cipher, digest and MAC exports as a host uses them: the library loaded with dlopen,
// talking through pcscd to a simulated token in a vpcd reader; OpenSSL checks every answer.
#include <dlfcn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "skf/exports/crypto_api.h"
#include "skf/exports/token_api.h"
#include "testing/pcsc/SimTokenReader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drops const for parameters declared as writable char*, both in the exports and in the OpenSSL
// parameter constructor. The text itself must not be modified.
char* s(const char* text) { return const_cast<char*>(text); }

// These three pointer types are written out by hand; the types of the other exports come from the
// headers through TOKEN_NAMES.
typedef ULONG (*EnumDevFn)(BOOL, LPSTR, ULONG*);
typedef ULONG (*ConnectDevFn)(LPSTR, DEVHANDLE*);
typedef ULONG (*DisConnectDevFn)(DEVHANDLE);

// One list expanded twice, once to declare the members and once to bind them, so a name added here
// gets both. Each name must be declared in an included header, because DECLARE takes its type from
// there.
#define TOKEN_NAMES(X)                                                                                              \
    X(SKF_OpenApplication) X(SKF_CloseApplication) X(SKF_VerifyPIN) X(SKF_OpenContainer) X(SKF_CloseContainer)     \
    X(SKF_GenRSAKeyPair) X(SKF_RSASignData) X(SKF_RSAExportSessionKey) X(SKF_GenECCKeyPair) X(SKF_ECCSignData)     \
    X(SKF_DigestInit) X(SKF_Digest) X(SKF_SetSessionKey) X(SKF_EncryptInit) X(SKF_EncryptUpdate)                   \
    X(SKF_EncryptFinal) X(SKF_DecryptInit) X(SKF_Decrypt) X(SKF_MacInit) X(SKF_Mac) X(SKF_CloseHandle)

struct TokenLibrary {
    void* module = nullptr;
    EnumDevFn EnumDev = nullptr;
    ConnectDevFn ConnectDev = nullptr;
    DisConnectDevFn DisConnectDev = nullptr;
// The semicolon is part of the macro because the list puts nothing between its entries.
#define DECLARE(name) decltype(&::name) name = nullptr;
    TOKEN_NAMES(DECLARE)
#undef DECLARE

    template <class F>
    void bind(F& slot, const char* name) {
        // Converts the untyped dlsym result to the slot's own type. The assertion leaves only
        // bind(), so load() goes on to the remaining names.
        slot = reinterpret_cast<F>(dlsym(module, name));
        ASSERT_NE(slot, nullptr) << name;
    }
    void load() {
        // Must come before the bind() calls, which search this handle. A failed load returns at
        // the next line with the loader's message.
        module = dlopen(VELKA_BRIO_PCSC_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        bind(EnumDev, "SKF_EnumDev");
        bind(ConnectDev, "SKF_ConnectDev");
        bind(DisConnectDev, "SKF_DisConnectDev");
#define BIND(name) bind(name, #name);
        TOKEN_NAMES(BIND)
#undef BIND
    }
};

// Both containers start without key pairs; the test generates an RSA pair in one and an SM2 pair
// in the other. The application name, user PIN and container names are repeated in the test and
// must match.
const char* kProfile = R"(
label = Velka E2E
firmware = 2.5
buffer_size = 1056
dev_auth_key = 1234567812345678

[application DEFAULT_APP]
admin_pin = 12345678
user_pin = 123456

[container rsa_cont]
sign = none
exchange = none

[container sm2_cont]
sign = none
exchange = none
)";

// The OpenSSL reference for the token's results. With padding, 2501 bytes become 2512; without it
// the input must be a multiple of 16 and keeps its length. An empty iv is passed as null, for
// modes that take none.
Bytes cipher(const char* name, const Bytes& key, const Bytes& iv, const Bytes& in, bool padding) {
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    EVP_EncryptInit_ex2(ctx, c, key.data(), iv.empty() ? nullptr : iv.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// An OpenSSL public key from the token's RSA blob.
EVP_PKEY* rsa_public(const RSAPUBLICKEYBLOB& blob) {
    // The modulus is right-aligned in a 256-byte field. For 2048 bits n is 256 and reading starts
    // at offset 0; for 1024 bits n would be 128 and reading would start at 128.
    const size_t n = blob.BitLen / 8;
    BIGNUM* bn_n = BN_bin2bn(blob.Modulus + 256 - n, static_cast<int>(n), nullptr);
    BIGNUM* bn_e = BN_bin2bn(blob.PublicExponent, 4, nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e);
    // The builder only refers to the pushed numbers until this call copies them out, so bn_n and
    // bn_e may not be freed earlier. The returned key is owned by the caller and stays null if the
    // import fails.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(bn_n);
    BN_free(bn_e);
    return key;
}

// An OpenSSL SM2 public key from the token's ECC blob.
EVP_PKEY* sm2_public(const ECCPUBLICKEYBLOB& blob) {
    // 0x04 marks an uncompressed point, followed by X and Y. Each coordinate field is 64 bytes
    // with the 256-bit value in its last 32, so the point comes to 1 + 32 + 32 = 65 bytes.
    Bytes point = {0x04};
    point.insert(point.end(), blob.XCoordinate + 32, blob.XCoordinate + 64);
    point.insert(point.end(), blob.YCoordinate + 32, blob.YCoordinate + 64);
    // The parameters hold pointers into point and do not copy it, so it has to outlive
    // EVP_PKEY_fromdata. The length 0 makes OpenSSL measure the group name itself.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, s("SM2"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
        OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    return key;
}

// The token returns r and s as bare numbers, while OpenSSL's verification expects them as a DER
// sequence. As with the coordinates, the value sits in the last 32 bytes of each field.
Bytes der_signature(const ECCSIGNATUREBLOB& sig) {
    ECDSA_SIG* es = ECDSA_SIG_new();
    // set0 hands both numbers over to es, so freeing es releases them as well.
    ECDSA_SIG_set0(es, BN_bin2bn(sig.r + 32, 32, nullptr), BN_bin2bn(sig.s + 32, 32, nullptr));
    unsigned char* der = nullptr;
    int n = i2d_ECDSA_SIG(es, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    ECDSA_SIG_free(es);
    return out;
}

class E2eExports2 : public ::testing::Test {
protected:
    // The data directory is created and exported through TOKENSUITE_ROOT before the library is
    // loaded. The array is static and writable because mkdtemp fills in its last six characters.
    static void SetUpTestSuite() {
        static char root_template[] = "/tmp/skf_e2e_exports2_XXXXXX";
        const char* root = mkdtemp(root_template);
        if (root) setenv("TOKENSUITE_ROOT", root, 1);
        library().load();
    }
    static TokenLibrary& library() {
        static TokenLibrary lib;
        return lib;
    }
    // The profile goes in before the reader starts and the token is inserted. Only slot 0 is used,
    // and the virtual clock begins after the reader is up.
    void SetUp() override {
        reader.token(0).load_profile_text(kProfile);
        ASSERT_NO_THROW(reader.start()) << reader.pcscd().log_text();
        ASSERT_TRUE(reader.insert(0));
        clock = std::make_unique<platform::ScopedVirtualClock>();
    }
    void TearDown() override { clock.reset(); }

    pcsc_harness::SimTokenReader reader;
    std::unique_ptr<platform::ScopedVirtualClock> clock;
};

TEST_F(E2eExports2, KeysSignaturesCipherAndMacThroughPcscd) {
    TokenLibrary& t = library();
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(t.ConnectDev(s(reader.reader_name(0).c_str()), &dev), SAR_OK);
    HAPPLICATION app = nullptr;
    ASSERT_EQ(t.SKF_OpenApplication(dev, s("DEFAULT_APP"), &app), SAR_OK);
    ULONG retry = 0;
    ASSERT_EQ(t.SKF_VerifyPIN(app, USER_TYPE, s("123456"), &retry), SAR_OK);
    HCONTAINER rsa = nullptr, sm2 = nullptr;
    ASSERT_EQ(t.SKF_OpenContainer(app, s("rsa_cont"), &rsa), SAR_OK);
    ASSERT_EQ(t.SKF_OpenContainer(app, s("sm2_cont"), &sm2), SAR_OK);

    // RSA-2048: a token key pair whose PKCS#1 signature OpenSSL verifies.
    RSAPUBLICKEYBLOB rsa_blob;
    std::memset(&rsa_blob, 0, sizeof(rsa_blob));
    ASSERT_EQ(t.SKF_GenRSAKeyPair(rsa, 2048, &rsa_blob), SAR_OK);
    EVP_PKEY* rsa_key = rsa_public(rsa_blob);
    ASSERT_NE(rsa_key, nullptr);
    const Bytes message = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
    Bytes digest(32);
    unsigned dlen = 0;
    EVP_Digest(message.data(), message.size(), digest.data(), &dlen, EVP_sha256(), nullptr);
    // The token is given the finished structure to sign, so the host puts the prefix in front of
    // the digest: 19 + 32 = 51 bytes. OpenSSL rebuilds the same structure from message when it
    // verifies, so a wrong prefix would fail there.
    Bytes digest_info = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                         0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    digest_info.insert(digest_info.end(), digest.begin(), digest.end());
    // An RSA-2048 signature is as long as the modulus, 2048 / 8 = 256 bytes.
    Bytes sig(256);
    ULONG len = static_cast<ULONG>(sig.size());
    ASSERT_EQ(t.SKF_RSASignData(rsa, digest_info.data(), static_cast<ULONG>(digest_info.size()), sig.data(), &len), SAR_OK);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, rsa_key), 1);
    EXPECT_EQ(EVP_DigestVerify(md, sig.data(), len, message.data(), message.size()), 1);
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(rsa_key);

    // SM2: Z of the default ID on the host, the signature on the token, OpenSSL verifies.
    ECCPUBLICKEYBLOB sm2_blob;
    ASSERT_EQ(t.SKF_GenECCKeyPair(sm2, SGD_SM2_1, &sm2_blob), SAR_OK);
    HANDLE hash = nullptr;
    // Passing the public key and the ID makes the digest cover Z as well as the message. The ID
    // must be the same 16 bytes that are set on the OpenSSL side below, otherwise the signature
    // does not verify.
    ASSERT_EQ(t.SKF_DigestInit(dev, SGD_SM3, &sm2_blob, (BYTE*)"1234567812345678", 16, &hash), SAR_OK);
    // len goes in as the capacity and comes back as the length, so it is set again before each
    // call that uses it.
    len = 32;
    ASSERT_EQ(t.SKF_Digest(hash, const_cast<BYTE*>(message.data()), static_cast<ULONG>(message.size()), digest.data(), &len), SAR_OK);
    ECCSIGNATUREBLOB ecc_sig;
    ASSERT_EQ(t.SKF_ECCSignData(sm2, digest.data(), 32, &ecc_sig), SAR_OK);
    EVP_PKEY* sm2_key = sm2_public(sm2_blob);
    ASSERT_NE(sm2_key, nullptr);
    const Bytes der = der_signature(ecc_sig);
    md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(sm2_key, nullptr);
    // The ID has to be in place before EVP_DigestVerifyInit, because Z is hashed ahead of the
    // message.
    EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
    // md only borrows pctx, which therefore is freed separately, and after md.
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, sm2_key), 1);
    EXPECT_EQ(EVP_DigestVerify(md, der.data(), der.size(), message.data(), message.size()), 1);
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    EVP_PKEY_free(sm2_key);

    // SM4-CBC in updates of odd sizes, as OpenSSL computes it, and back in one call.
    const Bytes key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Bytes iv(16, 0x42);
    HANDLE session = nullptr;
    ASSERT_EQ(t.SKF_SetSessionKey(rsa, const_cast<BYTE*>(key.data()), SGD_SM4_CBC, &session), SAR_OK);
    BLOCKCIPHERPARAM param;
    std::memset(&param, 0, sizeof(param));
    std::memcpy(param.IV, iv.data(), 16);
    param.IVLen = 16;
    param.PaddingType = 1;
    // 2501 = 156 * 16 + 5, so the last block is incomplete and padding adds 11 bytes, giving 2512.
    Bytes plain(2501);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(t.SKF_EncryptInit(session, param), SAR_OK);
    Bytes out;
    size_t pos = 0;
    // The pieces add up to 2501. After them the input holds 0, 75 and 156 whole blocks, with 7, 7
    // and 5 bytes over, so partial blocks must be carried from call to call and into the final
    // one.
    for (size_t piece : {size_t(7), size_t(1200), size_t(1294)}) {
        // One block more than the piece, since bytes carried over from earlier calls can complete
        // an additional block.
        Bytes part(piece + 16);
        len = static_cast<ULONG>(part.size());
        ASSERT_EQ(t.SKF_EncryptUpdate(session, plain.data() + pos, static_cast<ULONG>(piece), part.data(), &len), SAR_OK);
        out.insert(out.end(), part.begin(), part.begin() + len);
        pos += piece;
    }
    Bytes last(32);
    len = 32;
    ASSERT_EQ(t.SKF_EncryptFinal(session, last.data(), &len), SAR_OK);
    out.insert(out.end(), last.begin(), last.begin() + len);
    EXPECT_EQ(out, cipher("SM4-CBC", key, iv, plain, true));
    // Starts again from the same parameters, so decryption begins with the original IV and not
    // with the state the encryption left.
    ASSERT_EQ(t.SKF_DecryptInit(session, param), SAR_OK);
    Bytes back(out.size());
    len = static_cast<ULONG>(back.size());
    ASSERT_EQ(t.SKF_Decrypt(session, out.data(), static_cast<ULONG>(out.size()), back.data(), &len), SAR_OK);
    // Removing the padding shortens the result from 2512 to 2501 bytes, and the comparison needs
    // the exact length.
    back.resize(len);
    EXPECT_EQ(back, plain);

    // A MAC equal to the last block of OpenSSL's SM4-CBC.
    HANDLE mac = nullptr;
    // The MAC runs over whole blocks without padding: 2496 is 156 * 16, the largest multiple of 16
    // within plain. The IV in param is still the one used for the encryption.
    param.PaddingType = 0;
    ASSERT_EQ(t.SKF_MacInit(session, &param, &mac), SAR_OK);
    Bytes mac_value(16);
    len = 16;
    ASSERT_EQ(t.SKF_Mac(mac, plain.data(), 2496, mac_value.data(), &len), SAR_OK);
    const Bytes cbc = cipher("SM4-CBC", key, iv, Bytes(plain.begin(), plain.begin() + 2496), false);
    // In CBC each block depends on all blocks before it, so the last 16 bytes cover the whole
    // input.
    EXPECT_EQ(mac_value, Bytes(cbc.end() - 16, cbc.end()));

    // The MAC handle was made from the session key handle, and it is closed first.
    EXPECT_EQ(t.SKF_CloseHandle(mac), SAR_OK);
    EXPECT_EQ(t.SKF_CloseHandle(session), SAR_OK);
    EXPECT_EQ(t.SKF_CloseHandle(hash), SAR_OK);
    EXPECT_EQ(t.DisConnectDev(dev), SAR_OK);
}

}  // namespace
