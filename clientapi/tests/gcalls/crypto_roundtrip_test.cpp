// G operations against the crypto responder, their results checked with the openssl command line.
#include <string>
#include <vector>

#include "clientapi/tests/gcalls/gcalls_fixture.h"

using namespace gcalls_test;

namespace {

// Sends real data through the G operations to the crypto responder and checks the results with
// openssl, so that client and responder cannot merely agree with each other. Results come back
// through Out, are written to files for the command line and are compared with the original bytes.
// Where an operation has a counterpart, such as encrypting and decrypting, the way back is tested
// too. Block sending is switched through proc_, which keeps the setting until it is changed again.
class GCrypto : public GCallTest {
protected:
    // Output of a call that fills a buffer: the bytes written.
    template <class Call>
    std::string Out(int expect, Call call, int capacity = 16384)
    {
        std::string out(static_cast<size_t>(capacity), '\0');
        // The length goes in as the capacity and comes back as the number of bytes written.
        int len = capacity;
        EXPECT_EQ(call(&out[0], &len), expect);
        // When an error code is expected the result is empty, so the untouched buffer is not taken
        // for output.
        out.resize(expect == 0 ? static_cast<size_t>(len) : 0);
        return out;
    }

    std::string Ca() const { return crypto_.CertPath(CryptoResponder::Ca); }
};

// The length must be given: 14 characters, the zero byte and 16 more make 31. Without it the
// string would end at the zero byte, and code that stops there would go unnoticed.
const std::string kData = std::string("signed payload\0with a zero byte", 31);

TEST_F(GCrypto, TimeStampTokensPassOpensslAndTheServersCheck)
{
    const std::string token = Out(0, [&](char* out, int* len) {
        return proc_.ApplyTimeStampGEx(nullptr, 2, "SHA256", kData.data(), static_cast<int>(kData.size()), out, len);
    });
    // This must end the test on an empty token, because the flip below indexes into the middle of
    // it.
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(Last().Header("tsatype"), "rfc3161");
    const std::string data = File("ts.data", kData);
    const std::string tokenFile = File("ts.tok", token);
    // The client returns a bare token and not a whole time stamp response, which -token_in tells
    // openssl. The responder's time stamp certificate is passed as untrusted and must chain up to
    // the CA file.
    EXPECT_EQ(Shell("openssl ts -verify -data " + data + " -in " + tokenFile + " -token_in -CAfile " + Ca() +
                    " -untrusted " + crypto_.CertPath(CryptoResponder::Tsa)),
              0);
    // A leading zero byte is no reason to refuse a binary token: its length decides.
    EXPECT_EQ(proc_.VerifyTimeStampGEx(token.data(), static_cast<int>(token.size())), 0);
    EXPECT_EQ(Last().Header("businesstype"), "verifytsa");
    std::string flipped = token;
    // Changing one bit keeps the length, so the refusal must come from the check of the content.
    flipped[flipped.size() / 2] ^= 0x01;
    EXPECT_NE(proc_.VerifyTimeStampGEx(flipped.data(), static_cast<int>(flipped.size())), 0);
    EXPECT_NE(proc_.GetErrorCodeEx(), 0);

    // A short buffer: 3106 and the needed length.
    int small = 10;
    char buf[10];
    EXPECT_EQ(proc_.ApplyTimeStampGEx(nullptr, 1, nullptr, kData.data(), 5, buf, &small), 3106);
    // The length variable, 10 before the call, now holds the size needed, so a caller can allocate
    // and call again.
    EXPECT_GT(small, 10);
}

// The capacity goes by value: the caller learns the token's length only from the stored result.
TEST_F(GCrypto, DigestTimeStampTakesItsCapacityByValue)
{
    // The server is told that this is a finished digest, so any 32 bytes, the size of a SHA256
    // value, will do.
    const std::string digest(32, '\x5a');
    char small[16];
    EXPECT_EQ(proc_.applyTimeStampDigestGEx(nullptr, 2, "SHA256", digest.data(), 32, small, sizeof(small)), 3106);
    std::string out(8192, '\0');
    ASSERT_EQ(proc_.applyTimeStampDigestGEx(nullptr, 2, "SHA256", digest.data(), 32, &out[0], 8192), 0);
    EXPECT_EQ(Last().Header("datatype"), "digest");
    int len = 0;
    // With a null buffer the call only reports the length; the second call then fills a buffer of
    // that size.
    ASSERT_EQ(proc_.GetDataEx(nullptr, &len), 0);
    ASSERT_GT(len, 0);
    std::string stored(static_cast<size_t>(len), '\0');
    ASSERT_EQ(proc_.GetDataEx(&stored[0], &len), 0);
    // The output buffer keeps its full 8192 bytes, so only its front part is compared with the
    // stored token.
    EXPECT_EQ(out.substr(0, stored.size()), stored);
}

TEST_F(GCrypto, FileTimeStampWithBlocksOffAndOn)
{
    const std::string data = File("file.data", kData);
    for (int blocks : {0, 1}) {
        SCOPED_TRACE(blocks);
        // The shift gives 0, which turns blocks off, or 1048576, which turns them on.
        proc_.m_iBlockSize = blocks << 20;
        // Each round has its own token file, so the second check cannot pass on the file of the
        // first.
        const std::string tokenFile = Path("file" + std::to_string(blocks) + ".tok");
        ASSERT_EQ(proc_.applyTimeStampFileGEx(data.c_str(), tokenFile.c_str(), nullptr), 0);
        EXPECT_EQ(Last().Header("businesstype"), "applytsa");
        EXPECT_EQ(Shell("openssl ts -verify -data " + data + " -in " + tokenFile + " -token_in -CAfile " + Ca() +
                        " -untrusted " + crypto_.CertPath(CryptoResponder::Tsa)),
                  0);
    }
}

TEST_F(GCrypto, CmsSignaturesVerifyWithOpenssl)
{
    const std::string data = File("cms.data", kData);
    const std::string attached = Out(0, [&](char* out, int* len) {
        return proc_.AttachSignGEx("rsa", "SHA256", kData.data(), static_cast<int>(kData.size()), out, len);
    });
    const std::string detached = Out(0, [&](char* out, int* len) {
        return proc_.DetachSignGEx("rsa", "SHA256", kData.data(), static_cast<int>(kData.size()), out, len);
    });
    const std::string a = File("attached.der", attached);
    const std::string d = File("detached.der", detached);
    // -binary keeps openssl from converting line ends, so the signature is checked over the exact
    // bytes. The attached form carries the data and gives it back through -out; the detached form
    // needs it from -content.
    EXPECT_EQ(Shell("openssl cms -verify -binary -inform DER -in " + a + " -CAfile " + Ca() + " -out " +
                    Path("attached.out")),
              0);
    EXPECT_EQ(ReadFile(Path("attached.out")), kData);
    EXPECT_EQ(Shell("openssl cms -verify -binary -inform DER -in " + d + " -content " + data + " -CAfile " + Ca()),
              0);
    // The file forms with blocks off and on.
    for (int blocks : {0, 1}) {
        SCOPED_TRACE(blocks);
        proc_.m_iBlockSize = blocks << 20;
        const std::string out = Path("attachfile" + std::to_string(blocks) + ".der");
        ASSERT_EQ(proc_.AttachSignFromFileGEx("rsa", "SHA256", data.c_str(), out.c_str()), 0);
        EXPECT_EQ(Last().Header("businesstype"), "attachsign");
        EXPECT_EQ(Shell("openssl cms -verify -binary -inform DER -in " + out + " -CAfile " + Ca()), 0);
        const std::string dout = Path("detachfile" + std::to_string(blocks) + ".der");
        ASSERT_EQ(proc_.DetachSignFromFileGEx("rsa", "SHA256", data.c_str(), dout.c_str()), 0);
        EXPECT_EQ(Shell("openssl cms -verify -binary -inform DER -in " + dout + " -content " + data + " -CAfile " +
                        Ca()),
                  0);
    }
}

TEST_F(GCrypto, Sm2PkcsOneSignatureVerifiesWithOpensslSm3)
{
    const std::string sig = Out(0, [&](char* out, int* len) {
        return proc_.P1SignGEx("sm2", "SM3", kData.data(), static_cast<int>(kData.size()), out, len);
    });
    ASSERT_FALSE(sig.empty());
    const std::string data = File("p1.data", kData);
    const std::string sigFile = File("p1.sig", sig);
    const std::string pub = Path("sm2_pub.pem");
    // openssl dgst takes a public key and not a certificate, so the key is extracted first.
    ASSERT_EQ(Shell("openssl x509 -in " + crypto_.CertPath(CryptoResponder::Sm2Signer) + " -pubkey -noout -out " +
                    pub),
              0);
    // The file holds the signature just as the client returned it, so this passes only for raw
    // signature bytes and not for Base64 text.
    EXPECT_EQ(Shell("openssl dgst -sm3 -verify " + pub + " -signature " + sigFile + " " + data), 0);
}

TEST_F(GCrypto, EnvelopesOpenWithOpensslAndBack)
{
    const std::string envelope = Out(0, [&](char* out, int* len) {
        return proc_.EncryptEnvelopGEx("recipient", nullptr, 2, "DES3", kData.data(), static_cast<int>(kData.size()),
                                       out, len);
    });
    const std::string e = File("env.der", envelope);
    // Opening the envelope with the recipient's private key shows that it was made for that
    // certificate; the client's own decryption follows below.
    EXPECT_EQ(Shell("openssl cms -decrypt -binary -inform DER -in " + e + " -recip " +
                    crypto_.CertPath(CryptoResponder::Recipient) + " -inkey " +
                    crypto_.KeyPath(CryptoResponder::Recipient) + " -out " + Path("env.out")),
              0);
    EXPECT_EQ(ReadFile(Path("env.out")), kData);
    // The envelope's length is passed by pointer, so it needs a variable of its own.
    int envLen = static_cast<int>(envelope.size());
    const std::string plain = Out(0, [&](char* out, int* len) {
        return proc_.DecryptEnvelopGEx(envelope.data(), &envLen, out, len, -1, nullptr, nullptr);
    });
    EXPECT_EQ(plain, kData);
}

TEST_F(GCrypto, Sm3DigestEqualsOpenssl)
{
    const std::string digest = Out(0, [&](char* out, int* len) {
        return proc_.digestGEx("SM3", kData.data(), static_cast<int>(kData.size()), out, len);
    });
    const std::string data = File("dg.data", kData);
    EXPECT_EQ(Shell("openssl dgst -sm3 -binary -out " + Path("dg.out") + " " + data), 0);
    EXPECT_EQ(digest, ReadFile(Path("dg.out")));
    // The digest named in the call serves that call only and does not replace the configured one.
    EXPECT_EQ(proc_.m_strDigestAlg, "SHA1");
}

// Keys in both forms, one holding a zero byte; the cipher texts checked with openssl enc.
TEST_F(GCrypto, CallersKeyEncryptsAndDecryptsLikeOpensslSm4Cbc)
{
    // openssl enc needs the IV spelled out next to a raw key. The 32 hex digits are 16 bytes, one
    // SM4 block.
    const std::string zeroIv = "00000000000000000000000000000000";
    // The second key begins with a zero byte and has another at index 5. Its length of 16 is given
    // because the string would otherwise come out empty.
    const std::vector<std::string> keys = {std::string("0123456789abcdef"),
                                           std::string("\x00\x11\x22\x33\x44\x00\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff",
                                                       16)};
    const std::string data = File("symm.data", kData);
    for (const std::string& key : keys) {
        for (int form : {0, 1}) {
            SCOPED_TRACE(Hex(key) + " form " + std::to_string(form));
            // Form 0 takes the key as Base64 text, form 1 as hex digits.
            const std::string keyText = form == 0 ? Base64Of(key) : Hex(key);
            const std::string cipher = Out(0, [&](char* out, int* len) {
                return proc_.SymmEncryptOutKeyGEx(keyText.c_str(), kData.data(), static_cast<int>(kData.size()), out,
                                                  len, form);
            });
            EXPECT_EQ(Last().Header("outsidemode"), "");
            const std::string c = File("symm.enc", cipher);
            ASSERT_EQ(Shell("openssl enc -d -sm4-cbc -K " + Hex(key) + " -iv " + zeroIv + " -in " + c + " -out " +
                            Path("symm.out")),
                      0);
            EXPECT_EQ(ReadFile(Path("symm.out")), kData);

            // The other direction starts from a cipher text made by openssl, so an error shared by
            // the client's two operations cannot cancel itself out.
            ASSERT_EQ(Shell("openssl enc -sm4-cbc -K " + Hex(key) + " -iv " + zeroIv + " -in " + data + " -out " +
                            Path("symm.ossl")),
                      0);
            const std::string osslCipher = ReadFile(Path("symm.ossl"));
            // The form of the cipher text is independent of the key's form: two keys, two key
            // forms and two cipher forms make eight decryptions.
            for (bool hex : {false, true}) {
                const std::string cipherText = hex ? Hex(osslCipher) : Base64Of(osslCipher);
                // The cipher text is passed with length 0, so its length comes from the text
                // itself, which holds no zero byte in either form.
                const std::string plain = Out(0, [&](char* out, int* len) {
                    return proc_.SymmDecryptOutKeyGEx(keyText.c_str(), cipherText.c_str(), 0, out, len, form, hex,
                                                      -1, nullptr, nullptr);
                });
                EXPECT_EQ(plain, kData);
            }
        }
    }
}

TEST_F(GCrypto, KeyTextsThatDoNotDecodeSendNothing)
{
    char out[64];
    int len = sizeof(out);
    // 77 is a marker that must survive the refusals below, which return 3001 without storing it.
    proc_.m_lErrCode = 77;
    // Form 1 expects hex digits, and G is none.
    EXPECT_EQ(proc_.SymmEncryptOutKeyGEx("0A0G", "x", 1, out, &len, 1), 3001);
    // Here the key is good Base64 and the cipher text is at fault: "zz" is not hex.
    EXPECT_EQ(proc_.SymmDecryptOutKeyGEx("MDEyMzQ1Njc4OWFiY2RlZg==", "zz", 0, out, &len, 0, true, -1, nullptr, nullptr),
              3001);
    // The input file does not exist either, but the key text is checked first, so the code is the
    // one for a bad key.
    EXPECT_EQ(proc_.SymmEncryptOutKeyFileGEx("xyz", Path("none").c_str(), Path("none.out").c_str(), 1), 3001);
    // Digests over the decoded limit are refused before any request.
    const std::string digest(2100, 'a');
    EXPECT_EQ(proc_.Qivo_p1DigestSignGEx("rsa", "0", digest.c_str(), 0, out, &len), 3001);
    EXPECT_EQ(server_.RequestCount(), 0u);
    EXPECT_EQ(proc_.m_lErrCode, 77);
    // A key text without any Base64 character decodes to no bytes: the request goes with an empty key.
    EXPECT_NE(proc_.SymmEncryptOutKeyGEx("@@@@", "x", 1, out, &len, 0), 0);
    EXPECT_EQ(Last().Header("businesstype"), "symmencrypt");
    EXPECT_EQ(Last().Header("symmkeyinfo"), "");
    // A cipher text longer than any fixed area is sized to its input.
    const std::string big(3000, 'A');
    EXPECT_NE(proc_.SymmDecryptOutKeyGEx("MDEyMzQ1Njc4OWFiY2RlZg==", big.c_str(), 0, out, &len, 0, false, -1, nullptr,
                                         nullptr),
              3108);
    // 3000 Base64 characters are 750 groups of four, each giving three bytes: 2250 in all, so
    // nothing was cut off.
    EXPECT_EQ(Last().body.size(), 2250u);
}

TEST_F(GCrypto, HexTextToBytes)
{
    unsigned char out[8] = {0};
    // A negative start value shows that the count is written by the call.
    int count = -5;
    // Two digits make one byte, in either case of letter: "0A1b" gives 0x0A and 0x1B. The count is
    // both returned and stored.
    EXPECT_EQ(proc_.HexTextToBytes("0A1b", out, &count), 2);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0x1B);
    // With an odd number of digits the last one stands alone as the low half of its byte: "abc"
    // gives 0xAB and 0x0C, not 0xC0.
    EXPECT_EQ(proc_.HexTextToBytes("abc", out, &count), 2);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0x0C);
    EXPECT_EQ(proc_.HexTextToBytes("", out, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(proc_.HexTextToBytes("0G", out, &count), -1);
}

}  // namespace
