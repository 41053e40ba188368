// The remaining RSA, SM2 and session-key operations against the simulated token: each result is
// checked by OpenSSL or by the inverse operation on the token.
#include <functional>

#include "skf/commands/cmd_ecc.h"
#include "skf/commands/cmd_rsa.h"
#include "skf/commands/cmd_session_key.h"
#include "skf/commands/cmd_symm.h"
#include "skf/tests/commands/rsa_oracle.h"
#include "testing/oracle/ossl_oracle.h"

namespace skf_test {
namespace {

using skf::last_status_word;

// Gives each test one container for RSA and one for SM2, on top of the logged-in application. The
// oracle's key is not on the token at this point; a test that needs it there calls
// import_oracle_key first.
class KeyOperations : public LoggedInFixture {
protected:
    void SetUp() override {
        // The base class has to run first, because open_container works on the app handle it
        // leaves behind.
        LoggedInFixture::SetUp();
        rsa = open_container(app, "rsa_cont");
        sm2 = open_container(app, "sm2_cont");
    }
    // Places the oracle's key pair in the signature slot of the RSA container, so that both the
    // token and OpenSSL hold the private key. A failed ASSERT leaves only this helper, not the
    // test that called it.
    void import_oracle_key() {
        const Bytes blob = oracle.blob();
        ASSERT_EQ(skf::cmd_ImportExtRSAKeyPair(device(), app, rsa, kSignKey, blob.data(), 1164), 0);
    }
    // The token enciphers one block with a session key; compared with SM4-ECB under key.
    void expect_session_key(ULONG cont, ULONG handle, const Bytes& key) {
        // A session key cannot be read back from the token, so it is recognised by its effect: one
        // block is enough, since another key would give other ciphertext.
        const Bytes block = pattern(16, 0x5A);
        ASSERT_EQ(skf::cmd_EncryptInit(device(), app, cont, handle, nullptr, 0, 0, 0), 0);
        BYTE out[16];
        ULONG n = sizeof(out);
        ASSERT_EQ(skf::cmd_EncryptUpdate(device(), app, cont, handle, block.data(), 16, out, &n), 0);
        EXPECT_EQ(Bytes(out, out + n), oracle::sm4("SM4-ECB", key, {}, block, 1));
    }
    // Returns the exported public key of a slot: 136 bytes for RSA with 1024 bits, 68 for SM2.
    // ASSERT is not possible in a function that returns a value, so a failed export is recorded
    // and the caller goes on.
    Bytes public_form(ULONG cont, ULONG which) {
        BYTE form[300];
        ULONG n = sizeof(form);
        EXPECT_EQ(skf::cmd_ExportPublicKey(device(), app, cont, which, form, &n), 0);
        return Bytes(form, form + n);
    }

    // GoogleTest builds a new fixture object for each test, so the oracle is constructed anew each
    // time as well.
    rsa_oracle oracle;
    ULONG rsa = 0, sm2 = 0;
};

using rsa_in_out = std::function<int32_t(skf::device_base*, const Bytes& in, BYTE* out, ULONG* n)>;

TEST_F(KeyOperations, RsaOperationsCheckedByOpenSsl) {
    import_oracle_key();
    const Bytes form = oracle.public_form();
    const ULONG form_length = static_cast<ULONG>(form.size());
    Bytes raw = pattern(128, 0x10);
    // RSA works on numbers smaller than the modulus. A 1024-bit modulus has its top bit set, so a
    // zero first byte keeps the input below it whatever the key.
    raw[0] = 0x00;  // below the modulus
    // Far shorter than the 128-byte RSA block, so there is room for padding.
    const Bytes small = pattern(20, 0x70);
    const ULONG a = app, c = rsa;
    // Each row pairs a token command with the check that proves its result. The calls pass 128 or
    // 20 as fixed lengths, so changing the size of raw or small means changing the calls too. The
    // lambdas capture by reference and must not outlive this test.
    const struct {
        const char* what;
        rsa_in_out call;
        Bytes input;
        std::function<bool(const Bytes& in, const Bytes& out)> check;
    } rows[] = {
        {"RSAPublic", [&](skf::device_base* d, const Bytes& in, BYTE* o, ULONG* n) {
             return skf::cmd_RSAPublic(d, a, c, kSignKey, in.data(), 128, o, n); },
         raw, [&](const Bytes& in, const Bytes& out) { return out == oracle.raw_public(in); }},
        {"RSAPrivate", [&](skf::device_base* d, const Bytes& in, BYTE* o, ULONG* n) {
             // The private result is checked backwards: the public operation in OpenSSL must lead
             // from it to the input again.
             return skf::cmd_RSAPrivate(d, a, c, kSignKey, in.data(), 128, o, n); },
         raw, [&](const Bytes& in, const Bytes& out) { return oracle.raw_public(out) == in; }},
        {"RSAEncrypt", [&](skf::device_base* d, const Bytes& in, BYTE* o, ULONG* n) {
             return skf::cmd_RSAEncrypt(d, a, c, kSignKey, in.data(), 20, o, n); },
         small, [&](const Bytes& in, const Bytes& out) { return oracle.decrypt(out) == in; }},
        {"RSADecrypt", [&](skf::device_base* d, const Bytes& in, BYTE* o, ULONG* n) {
             // The row's input is the plain text. It is enciphered by OpenSSL first, so the check
             // can compare the token's output directly with the input.
             const Bytes cipher = oracle.encrypt(in);
             return skf::cmd_RSADecrypt(d, a, c, kSignKey, cipher.data(), 128, o, n); },
         small, [&](const Bytes& in, const Bytes& out) { return out == in; }},
        {"RSASignEx", [&](skf::device_base* d, const Bytes& in, BYTE* o, ULONG* n) {
             return skf::cmd_RSASignEx(d, a, c, kSignKey, kSha256, in.data(), 20, o, n); },
         small, [&](const Bytes& in, const Bytes& out) { return oracle.verify_sha256(in, out); }},
        {"RSASignInteractive", [&](skf::device_base* d, const Bytes& in, BYTE* o, ULONG* n) {
             return skf::cmd_RSASignInteractive(d, a, c, kSignKey, kRawData, 30, in.data(), 20, o, n); },
         small, [&](const Bytes& in, const Bytes& out) { return oracle.verify_raw(in, out); }},
        {"ExRSAPubKeyOperation", [&](skf::device_base* d, const Bytes& in, BYTE* o, ULONG* n) {
             // The key comes along with the command here. It is the public half of the imported
             // key, so the same oracle check applies as for the container's key.
             return skf::cmd_ExRSAPubKeyOperation(d, form.data(), form_length, in.data(), 128, o, n); },
         raw, [&](const Bytes& in, const Bytes& out) { return out == oracle.raw_public(in); }},
        {"ExRSAPubKeyEncrypt", [&](skf::device_base* d, const Bytes& in, BYTE* o, ULONG* n) {
             return skf::cmd_ExRSAPubKeyEncrypt(d, form.data(), form_length, in.data(), 20, o, n); },
         small, [&](const Bytes& in, const Bytes& out) { return oracle.decrypt(out) == in; }},
    };
    for (const auto& row : rows) {
        // Names the row in each failure message. The ASSERT below ends the whole test, so rows
        // after a failed call do not run.
        SCOPED_TRACE(row.what);
        BYTE out[256];
        // 256 is more than any row needs; n then holds the true length, and only that many bytes
        // are checked.
        ULONG n = sizeof(out);
        ASSERT_EQ(row.call(device(), row.input, out, &n), 0) << std::hex << last_status_word;
        EXPECT_TRUE(row.check(row.input, Bytes(out, out + n)));
    }
    // Nothing is pending after the loop, and cancelling is still expected to succeed.
    EXPECT_EQ(skf::cmd_RSASignInteractiveCancel(device(), app, rsa, kSignKey, kRawData), 0);

    BYTE signature[128];
    ULONG n = sizeof(signature);
    ASSERT_EQ(skf::cmd_RSASignEx(device(), app, rsa, kSignKey, kSha256, small.data(), 20, signature, &n), 0);
    // The container's own signature key does the checking, unlike cmd_RSAVerify, which gets the
    // public key from the caller.
    EXPECT_EQ(skf::cmd_RSAVerifyEx(device(), app, rsa, kSignKey, kSha256, small.data(), 20, signature, 128), 0);
    signature[0] ^= 0x40;
    EXPECT_EQ(skf::cmd_RSAVerifyEx(device(), app, rsa, kSignKey, kSha256, small.data(), 20, signature, 128), 2);
}

TEST_F(KeyOperations, WrappedRsaKeyPairImportedInPieces) {
    // The signature key has to be in the container beforehand, because the token needs its private
    // half to unwrap the session key.
    import_oracle_key();
    // The exchange key pair travels enciphered under a session key wrapped for the signature key.
    rsa_oracle exchange;
    const Bytes key = pattern(16, 0x2B);
    const Bytes wrapped = oracle.encrypt(key);
    Bytes blob = exchange.blob();
    // ECB enciphers whole blocks only. 1164 is 72 blocks and 12 bytes, so 4 zero bytes bring it to
    // 1168, which is 73 blocks.
    blob.resize(1168, 0);
    const Bytes encrypted = oracle::sm4("SM4-ECB", key, {}, blob, 1);
    ASSERT_EQ(skf::cmd_ImportRSAKeyPair(device(), app, rsa, kSm4Ecb, 128, wrapped.data(), 0, 1168, encrypted.data(),
                                        1168),
              0);
    // The import ends with three commands, so the third from the end is its first. 0x90 is class
    // 0x80 with the chaining bit 0x10 set. This has to come before public_form, whose own command
    // would shift the position.
    EXPECT_EQ(dev().sent[dev().sent.size() - 3][0], 0x90) << "first command chained";
    // The pair must land in the exchange slot, and the exported form shows that the token
    // deciphered the blob correctly.
    EXPECT_EQ(public_form(rsa, kExchangeKey), exchange.public_form());
}

TEST_F(KeyOperations, RsaKeyInTokenMemory) {
    const Bytes blob = oracle.blob();
    // The two pieces add up to the blob: 600 + 564 = 1164. The second argument is 0 for the first
    // piece and 1 for the last.
    ASSERT_EQ(skf::cmd_ImportExtRsaKeyPairToRam(device(), 0, blob.data(), 600), 0);
    ASSERT_EQ(skf::cmd_ImportExtRsaKeyPairToRam(device(), 1, blob.data() + 600, 564), 0);
    Bytes raw = pattern(128, 0x33);
    raw[0] = 0;
    ULONG n = 0;
    // A null buffer asks for the length only; the call succeeds with n at 0 and sets it to 128.
    ASSERT_EQ(skf::cmd_RSAOperation(device(), 1, raw.data(), 128, nullptr, &n), 0);
    EXPECT_EQ(n, 128u) << "length reported without a buffer";
    BYTE out[128];
    n = sizeof(out);
    ASSERT_EQ(skf::cmd_RSAOperation(device(), 1, raw.data(), 128, out, &n), 0);
    // The public operation undoes what the token did, so the value 1 passed to cmd_RSAOperation
    // selected the private key.
    EXPECT_EQ(oracle.raw_public(Bytes(out, out + n)), raw);

    BYTE private_part[1024];
    n = sizeof(private_part);
    ASSERT_EQ(skf::cmd_GenExtRSAKeyPair(device(), 1024, private_part, &n), 0);
    // 256 + 640 = 896 bytes, which fits the 1024 given.
    EXPECT_EQ(n, 256u + 5 * 128);
    BYTE pub[300];
    n = sizeof(pub);
    ASSERT_EQ(skf::cmd_ExportExtRSAPubKey(device(), pub, &n), 0);
    EXPECT_EQ(n, 268u);
    // One byte under the 268 just returned: too little room is a length error here as well.
    n = 267;
    EXPECT_EQ(skf::cmd_ExportExtRSAPubKey(device(), pub, &n), skf::kCmdReplyLength);
}

TEST_F(KeyOperations, RsaKeySlotsAndSessionKeysByHandle) {
    BYTE reply[140];
    ASSERT_EQ(skf::cmd_GenRSAKeyPairEx(device(), app, rsa, kExchangeKey, 1024, reply, sizeof(reply)), 0);
    const Bytes generated = public_form(rsa, kExchangeKey);
    // The reply has modulus and exponent only, so the 4 leading bytes of the exported form are
    // skipped: 136 - 4 = 132.
    EXPECT_EQ(Bytes(reply, reply + 132), Bytes(generated.begin() + 4, generated.end()));

    // A session key set on the token, exported under an outside key by its handle.
    const Bytes key = pattern(16, 0x77);
    ULONG handle = 0;
    ASSERT_EQ(skf::cmd_SetSessionKey(device(), app, rsa, kSm4Ecb, key.data(), 16, &handle), 0);
    const Bytes form = oracle.public_form();
    BYTE wrapped[128];
    ULONG n = sizeof(wrapped);
    // The outside key is the oracle's, which is not imported in this test. OpenSSL can therefore
    // unwrap the result and compare it with the key set above.
    ASSERT_EQ(skf::cmd_RSAExportSessionKeyEx(device(), app, rsa, handle, form.data(), static_cast<ULONG>(form.size()),
                                             wrapped, &n),
              0);
    EXPECT_EQ(oracle.decrypt(Bytes(wrapped, wrapped + n)), key);

    // A key wrapped under the container's exchange key comes back as a new session key.
    ULONG wrapped_length = sizeof(wrapped);
    // This uses the pair generated at the start of the test. Its private half is known only to the
    // token, so the wrapping is done by the token too.
    ASSERT_EQ(skf::cmd_RSAEncrypt(device(), app, rsa, kExchangeKey, key.data(), 16, wrapped, &wrapped_length), 0);
    ULONG imported = 0;
    ASSERT_EQ(skf::cmd_ImportSessionKey(device(), app, rsa, kExchangeKey, kSm4Ecb, wrapped, wrapped_length, &imported),
              0);
    // The import returns a new handle and no key bytes; enciphering a block with it shows that the
    // same key came back.
    expect_session_key(rsa, imported, key);

    // Key bytes from a file: "hello token" and zeros.
    ULONG from_file = 0;
    ASSERT_EQ(skf::cmd_SetSessionKeyFromFile(device(), app, rsa, kSm4Ecb, 0, "notes", &from_file), 0);
    // The file has 11 bytes and an SM4 key needs 16, so the remaining 5 are zero.
    Bytes file_key{'h', 'e', 'l', 'l', 'o', ' ', 't', 'o', 'k', 'e', 'n', 0, 0, 0, 0, 0};
    expect_session_key(rsa, from_file, file_key);

    EXPECT_EQ(skf::cmd_DeleteCertificate(device(), app, sm2, kSignKey), 0);
    // The first call removed the certificate, so the second finds none: result 2 with status word
    // 6A96.
    EXPECT_EQ(skf::cmd_DeleteCertificate(device(), app, sm2, kSignKey), 2);
    EXPECT_EQ(last_status_word, 0x6A96u);
    // This comes last because the wrapping and the import above need the exchange key pair.
    EXPECT_EQ(skf::cmd_DeleteKeyPair(device(), app, rsa, kExchangeKey), 0);
    // The 140 bytes of room would hold the 136-byte form, so the 2 that follows comes from the
    // token and not from the room rule.
    n = sizeof(reply);
    EXPECT_EQ(skf::cmd_ExportPublicKey(device(), app, rsa, kExchangeKey, reply, &n), 2);
}

TEST_F(KeyOperations, Sm2EncryptionAndSessionKeyExport) {
    const Bytes exchange = public_form(sm2, kExchangeKey);
    ASSERT_EQ(exchange.size(), 68u);
    const Bytes secret = pattern(24, 0x41);
    BYTE cipher[256];
    ULONG cipher_length = sizeof(cipher);
    // The public key is handed over from outside, while the decryption below uses the private key
    // inside the container. The round trip shows that the two belong together.
    ASSERT_EQ(skf::cmd_ExECCEncrypt(device(), exchange.data(), 68, secret.data(), 24, cipher, &cipher_length), 0);
    BYTE plain[64];
    ULONG n = sizeof(plain);
    ASSERT_EQ(skf::cmd_ECCPriDecrypt(device(), app, sm2, kExchangeKey, cipher, cipher_length, plain, &n), 0);
    EXPECT_EQ(Bytes(plain, plain + n), secret);

    // A new session key wrapped for the container's own exchange key.
    uint16_t handle = 0;
    // cipher_length now holds the length of the previous ciphertext and has to be set to the full
    // buffer before each new call.
    cipher_length = sizeof(cipher);
    ASSERT_EQ(skf::cmd_ECCExportSessionKey(device(), app, sm2, kSm4Ecb, exchange.data(), 68, cipher, &cipher_length,
                                           &handle),
              0);
    n = sizeof(plain);
    ASSERT_EQ(skf::cmd_ECCPriDecrypt(device(), app, sm2, kExchangeKey, cipher, cipher_length, plain, &n), 0);
    ASSERT_EQ(n, 16u);
    // The unwrapped bytes are tested against the handle: the token must encipher with the very key
    // it exported.
    expect_session_key(sm2, handle, Bytes(plain, plain + 16));

    // An existing session key exported by its handle, in both forms.
    const Bytes key = pattern(16, 0x19);
    ULONG set = 0;
    ASSERT_EQ(skf::cmd_SetSessionKey(device(), app, sm2, kSm4Ecb, key.data(), 16, &set), 0);
    // Both commands take the same arguments and must export the same known key, so one loop body
    // serves for both.
    for (bool ex : {false, true}) {
        SCOPED_TRACE(ex ? "ByHandleEx" : "ByHandle");
        cipher_length = sizeof(cipher);
        ASSERT_EQ(ex ? skf::cmd_ECCExportSessionKeyByHandleEx(device(), app, sm2, set, exchange.data(), 68, cipher,
                                                               &cipher_length)
                     : skf::cmd_ECCExportSessionKeyByHandle(device(), app, sm2, set, exchange.data(), 68, cipher,
                                                            &cipher_length),
                  0);
        n = sizeof(plain);
        ASSERT_EQ(skf::cmd_ECCPriDecrypt(device(), app, sm2, kExchangeKey, cipher, cipher_length, plain, &n), 0);
        EXPECT_EQ(Bytes(plain, plain + n), key);
    }
}

TEST_F(KeyOperations, Sm2SignaturesOfEveryForm) {
    const Bytes sign = public_form(sm2, kSignKey);
    const Bytes digest = oracle::sm3(pattern(10));
    const Bytes id{'1', '2', '3', '4', '5', '6', '7', '8'};
    const ULONG a = app, c = sm2;
    // Three ways to sign the same digest with the signature key. The results are not compared byte
    // for byte; each must pass verification with the public key exported above.
    const struct {
        const char* what;
        std::function<int32_t(BYTE*, ULONG*)> call;
    } rows[] = {
        {"ECCSignData with ID", [&](BYTE* o, ULONG* n) { return skf::cmd_ECCSignData(device(), a, c, 1, id.data(), 8, digest.data(), 32, o, n); }},
        {"ECCSignDataEx", [&](BYTE* o, ULONG* n) { return skf::cmd_ECCSignDataEx(device(), a, c, 2, kSignKey, nullptr, 0, digest.data(), 32, o, n); }},
        {"ECCSignDataInteractive", [&](BYTE* o, ULONG* n) {
             return skf::cmd_ECCSignDataInteractive(device(), a, c, 2, kSignKey, 30, nullptr, 0, digest.data(), 32, o, n); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        BYTE signature[68];
        ULONG n = sizeof(signature);
        ASSERT_EQ(row.call(signature, &n), 0) << std::hex << last_status_word;
        ASSERT_EQ(n, 68u);
        // The first 4 of the 68 bytes are not part of the signature, so the verification gets the
        // 64 bytes behind them.
        EXPECT_EQ(skf::cmd_ECCVerify(device(), sign.data(), 68, digest.data(), 32, signature + 4, 64), 0);
    }
    EXPECT_EQ(skf::cmd_ECCSignDataInteractiveCancel(device(), app, sm2, 2, kSignKey), 0);
}

TEST_F(KeyOperations, Sm2KeysOutsideContainers) {
    BYTE d[64];
    ULONG n = sizeof(d);
    ASSERT_EQ(skf::cmd_GenExtSM2KeyPair(device(), d, &n), 0);
    ASSERT_EQ(n, 64u);
    // 8 bytes in front, then X and Y in fields of 64 bytes each: 8 + 128 = 136.
    BYTE pub[136];
    n = sizeof(pub);
    ASSERT_EQ(skf::cmd_ExportExtSM2PubKey(device(), pub, &n), 0);
    ASSERT_EQ(n, 136u);
    Bytes form{0x00, 0x00, 0x01, 0x00};
    // A 32-byte coordinate sits at the end of its 64-byte field. X is therefore bytes 40 to 71 and
    // Y bytes 104 to 135, and without the skipped halves the key takes the 68-byte form used
    // elsewhere.
    form.insert(form.end(), pub + 8 + 32, pub + 8 + 64);
    form.insert(form.end(), pub + 8 + 64 + 32, pub + 136);

    // The same private key imported again into token memory signs and decrypts.
    Bytes ram(8 + 128, 0);
    ram.insert(ram.end(), d, d + 64);
    ASSERT_EQ(skf::cmd_ImportExtECCKeyPairToRam(device(), ram.data(), static_cast<ULONG>(ram.size())), 0);
    const Bytes digest = oracle::sm3(pattern(3));
    BYTE signature[64];
    n = sizeof(signature);
    // The second argument is 0 to sign and 1 to decrypt. The signature comes back as bare 64
    // bytes, without the 4-byte prefix of cmd_ECCSignData, so it goes to the verification
    // unshifted.
    ASSERT_EQ(skf::cmd_ECCOperation(device(), 0, digest.data(), 32, signature, &n), 0);
    EXPECT_EQ(skf::cmd_ECCVerify(device(), form.data(), 68, digest.data(), 32, signature, n), 0);

    const Bytes secret = pattern(16, 0x66);
    BYTE cipher[256];
    ULONG cipher_length = sizeof(cipher);
    ASSERT_EQ(skf::cmd_ExECCEncrypt(device(), form.data(), 68, secret.data(), 16, cipher, &cipher_length), 0);
    BYTE plain[32];
    n = sizeof(plain);
    ASSERT_EQ(skf::cmd_ECCOperation(device(), 1, cipher, cipher_length, plain, &n), 0);
    EXPECT_EQ(Bytes(plain, plain + n), secret);

    // Into a container slot: public blob (64-byte fields) and the private key field.
    Bytes blob{0x00, 0x01, 0x00, 0x00};
    // The 8 bytes in front of the exported key are replaced by the blob's own 4, and both
    // coordinates keep their 64-byte fields. The blob is 4 + 128 + 64 = 196 bytes long.
    blob.insert(blob.end(), pub + 8, pub + 136);
    blob.insert(blob.end(), d, d + 64);
    ASSERT_EQ(skf::cmd_ImportExtECCKeyPair(device(), app, rsa, kExchangeKey, blob.data(), static_cast<ULONG>(blob.size())),
              0);
    // The key goes in with 64-byte fields and comes out with 32-byte coordinates, so the
    // comparison is with the short form. The slot belongs to the container otherwise used for RSA.
    EXPECT_EQ(public_form(rsa, kExchangeKey), form);
}

TEST_F(KeyOperations, Sm2KeyPairImportedInItsEnvelope) {
    // The key pair to import: made in token memory.
    BYTE d[64], pub[136];
    ULONG n = sizeof(d);
    ASSERT_EQ(skf::cmd_GenExtSM2KeyPair(device(), d, &n), 0);
    n = sizeof(pub);
    ASSERT_EQ(skf::cmd_ExportExtSM2PubKey(device(), pub, &n), 0);
    // The coordinates are the last 32 bytes of each 64-byte field.
    const Bytes x(pub + 8 + 32, pub + 8 + 64), y(pub + 8 + 64 + 32, pub + 136);

    // Envelope: the symmetric key enciphered for the signature key, the public key, the private
    // key under the symmetric key.
    const Bytes sign = public_form(sm2, kSignKey);
    const Bytes key = pattern(16, 0x3C);
    BYTE cipher[256];
    ULONG cipher_length = sizeof(cipher);
    // Only the container can open this ciphertext, since the private signature key stays on the
    // token.
    ASSERT_EQ(skf::cmd_ExECCEncrypt(device(), sign.data(), 68, key.data(), 16, cipher, &cipher_length), 0);
    // The private key fills the last 32 of its 64 bytes. Those are two whole SM4 blocks, so no
    // padding is needed.
    const Bytes encrypted = oracle::sm4("SM4-ECB", key, {}, Bytes(d + 32, d + 64), 1);
    Bytes envelope{0x00, 0x02, 0x04, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x01, 0x00};
    // The order of the parts is fixed: wrapped key, public key, length, enciphered private key.
    // The first 4 bytes of the ciphertext returned by cmd_ExECCEncrypt are left out.
    envelope.insert(envelope.end(), cipher + 4, cipher + cipher_length);
    envelope.insert(envelope.end(), {0x00, 0x00, 0x01, 0x00});
    envelope.insert(envelope.end(), x.begin(), x.end());
    envelope.insert(envelope.end(), y.begin(), y.end());
    // The length of the enciphered private key, high byte first: 0x20 is 32.
    envelope.insert(envelope.end(), {0x00, 0x00, 0x00, 0x20});
    envelope.insert(envelope.end(), encrypted.begin(), encrypted.end());
    ASSERT_EQ(skf::cmd_ImportECCKeyPair(device(), app, sm2, envelope.data(), static_cast<ULONG>(envelope.size())), 0)
        << std::hex << last_status_word;

    Bytes form{0x00, 0x00, 0x01, 0x00};
    form.insert(form.end(), x.begin(), x.end());
    form.insert(form.end(), y.begin(), y.end());
    // The pair must arrive in the exchange slot, although the envelope was made for the signature
    // key.
    EXPECT_EQ(public_form(sm2, kExchangeKey), form);
}

// The order is forced by the data: the sponsor's temporary key goes to the responder, who derives
// its session key and returns a temporary key of its own, and with that the sponsor completes the
// agreement.
TEST_F(KeyOperations, Sm2KeyAgreementGivesBothSidesOneKey) {
    // Sponsor: the SM2 container's exchange key. Responder: a new SM2 signature key in the other container.
    BYTE point[64];
    ULONG n = sizeof(point);
    // Without this pair the RSA container would have no SM2 signature key, and responder_key below
    // has to be one.
    ASSERT_EQ(skf::cmd_GenECCKeyPair(device(), app, rsa, 256, point, &n), 0);
    const Bytes sponsor_key = public_form(sm2, kExchangeKey);
    const Bytes responder_key = public_form(rsa, kSignKey);
    const Bytes sponsor_id{'A', 'l', 'i', 'c', 'e'}, responder_id{'B', 'o', 'b'};

    BYTE sponsor_temp[skf::kAgreementDataCapacity];
    ULONG agreement = 0;
    // The agreement handle keeps the sponsor's half of the exchange on the token until
    // cmd_GenerateKeyWithECC uses it.
    ASSERT_EQ(skf::cmd_GenerateAgreementDataWithECC(device(), app, sm2, kSm4Ecb, sponsor_id.data(), 5, sponsor_temp,
                                                    sizeof(sponsor_temp), &agreement),
              0);
    BYTE responder_temp[68];
    n = sizeof(responder_temp);
    ULONG responder_handle = 0;
    // The responder gets the sponsor's lasting and temporary public keys and both IDs. Of
    // sponsor_temp only the first 68 bytes are passed on, the size of one public key, although the
    // buffer is larger.
    ASSERT_EQ(skf::cmd_GenerateAgreementDataAndKeyWithECCEx(device(), app, rsa, 0, kSm4Ecb, sponsor_key.data(), 68,
                                                            sponsor_temp, 68, sponsor_id.data(), 5,
                                                            responder_id.data(), 3, responder_temp, &n,
                                                            &responder_handle),
              0);
    ASSERT_EQ(n, 68u);
    ULONG sponsor_handle = 0;
    // The sponsor names the other side's keys and ID only; its own come from the container and the
    // agreement handle. A different responder ID here would lead to another key.
    ASSERT_EQ(skf::cmd_GenerateKeyWithECC(device(), app, sm2, agreement, responder_key.data(), 68, responder_temp, 68,
                                          responder_id.data(), 3, &sponsor_handle),
              0);

    // Both session keys encipher alike.
    const Bytes block = pattern(16);
    BYTE a[16], b[16];
    ULONG la = 16, lb = 16;
    // Each handle is used with the container it was created in. The sponsor's block is finished
    // before the responder's cipher is started.
    ASSERT_EQ(skf::cmd_EncryptInit(device(), app, sm2, sponsor_handle, nullptr, 0, 0, 0), 0);
    ASSERT_EQ(skf::cmd_EncryptUpdate(device(), app, sm2, sponsor_handle, block.data(), 16, a, &la), 0);
    ASSERT_EQ(skf::cmd_EncryptInit(device(), app, rsa, responder_handle, nullptr, 0, 0, 0), 0);
    ASSERT_EQ(skf::cmd_EncryptUpdate(device(), app, rsa, responder_handle, block.data(), 16, b, &lb), 0);
    // Neither key leaves the token, so equal ciphertext for the same block is the proof that both
    // sides derived one key.
    EXPECT_EQ(Bytes(a, a + la), Bytes(b, b + lb));
}

}  // namespace
}  // namespace skf_test
