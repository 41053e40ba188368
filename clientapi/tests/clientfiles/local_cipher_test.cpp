// Streaming ciphers, one-shot decryptions and Base64 of the client object against openssl and
// python3-cryptography.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "clientapi/client/DerHeader.h"
#include "files_fixture.h"

using namespace files_test;

namespace {

// Kept as hex because openssl takes it in that form on the command line; FromHex gives the client
// the same 16 bytes.
const char kSm4KeyHex[] = "00112233445566778899aabbccddeeff";
const char kSm4IvHex[] = "0f0e0d0c0b0a09080706050403020100";

// Works on pairs of digits; a single digit left over at the end is ignored.
std::string FromHex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The pointer refers to the string's own storage, so it must not outlive the string or a change to
// it.
const unsigned char* U(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Decrypts through SymmDecryptBuffer; the plain bytes or the code as text.
std::string DecryptBuffer(CQivoClientProc& proc, const std::string& key, const std::string& iv, const char* cipherName,
                          const std::string& in, int flags, int* code)
{
    // The client allocates the result and the caller releases it with free. Null after a failed
    // call turns into an empty string, so callers look at the code to tell that from an empty
    // plain text.
    unsigned char* out = nullptr;
    int outLen = 0;
    *code = proc.SymmDecryptBuffer(U(key), static_cast<int>(key.size()), iv.empty() ? nullptr : U(iv),
                                   static_cast<int>(iv.size()), cipherName, U(in), static_cast<int>(in.size()), flags, &out,
                                   &outLen);
    std::string plain = Bytes(out, outLen);
    std::free(out);
    return plain;
}

// Expected bytes come from external tools, so a mistake made the same way in the client's
// encryption and decryption would still show. Both sides must get the same key, IV and padding
// choice.
class LocalCipherTest : public ::testing::Test {
protected:
    ScratchDir dir;
    CQivoClientProc proc;

    // openssl enc over the given plain text; extra holds the cipher options.
    std::string OpensslEncrypt(const std::string& plain, const std::string& options)
    {
        // The plain text goes through a file because it may hold zero bytes and quotes that a
        // command line cannot carry.
        WriteFile(dir / "plain", plain);
        return Shell("openssl enc " + options + " -in " + (dir / "plain"));
    }
};

TEST_F(LocalCipherTest, Des3StreamPadsTwentyBytesToTwentyFourLikeOpenssl)
{
    const std::string key = "0123456789abcdefghijklmn";
    const std::string plain = Pattern(20);
    const unsigned char iv[8] = {};
    long long handle = 0;
    // The last argument announces the total plain length, 20 bytes here; 24 and 8 are the key and
    // IV lengths. Triple DES takes three 8-byte keys, hence the 24 characters.
    ASSERT_EQ(0, proc.SymmEncryptInit(&handle, "DES-EDE3-CBC", U(key), 24, iv, 8, 20));
    unsigned char* out = nullptr;
    int outLen = 0;
    long long padded = 0;
    ASSERT_EQ(0, proc.SymmEncryptUpdate(handle, U(plain), 20, &out, &outLen, &padded));
    // The padded size covers the whole stream: 20 bytes are filled up to the next multiple of the
    // 8-byte block.
    EXPECT_EQ(24, padded);
    std::string cipher = Bytes(out, outLen);
    std::free(out);
    ASSERT_EQ(0, proc.SymmEncryptFinal(handle, &out, &outLen));
    // Update and final together must give 24 bytes, whichever of them hands out a block; 24 - 16
    // is the 8 compared here.
    EXPECT_EQ(8, outLen + static_cast<int>(cipher.size()) - 16);
    cipher += Bytes(out, outLen);
    std::free(out);
    EXPECT_EQ(Hex(OpensslEncrypt(plain, "-des-ede3-cbc -K " + Hex(key) + " -iv 0000000000000000")), Hex(cipher));
    // Finishing a stream closes it, so the same handle is unknown the second time.
    EXPECT_EQ(static_cast<int>(0xA2A00003), proc.SymmEncryptFinal(handle, &out, &outLen));
}

TEST_F(LocalCipherTest, StreamChecksAndClosing)
{
    const std::string key(32, 'k');
    const std::string iv(16, 'i');
    long long handle = 0;
    // An encrypted CBC length must be a multiple of the 16-byte block. 20 is not, so decryption is
    // refused at init, while the same length is fine for encrypting with padding.
    EXPECT_EQ(static_cast<int>(0xA2A00044), proc.SymmDecryptInit(&handle, "AES-128-CBC", U(key), 16, U(iv), 16, 20));
    EXPECT_EQ(static_cast<int>(0xA2A00021), proc.SymmEncryptInit(&handle, "AES-128-CBC", nullptr, 16, U(iv), 16, 20));
    EXPECT_EQ(static_cast<int>(0xA2A00020), proc.SymmEncryptInit(&handle, "NO-SUCH", U(key), 16, U(iv), 16, 20));
    // The key length must fit the cipher exactly: AES-256 wants 32 bytes and SM4 wants 16, so one
    // byte less is refused.
    EXPECT_EQ(static_cast<int>(0xA2A0002A), proc.SymmEncryptInit(&handle, "AES-256-CBC", U(key), 31, U(iv), 16, 20));
    EXPECT_EQ(static_cast<int>(0xA2A0002A), proc.SymmEncryptInit(&handle, "SM4-ECB", U(key), 15, nullptr, 0, 20));

    // Only 10 bytes are announced, so a piece of 11 exceeds the total. That error also closes the
    // stream: the following 5 bytes would have fitted, but the handle is already gone.
    ASSERT_EQ(0, proc.SymmEncryptInit(&handle, "AES-128-CBC", U(key), 16, U(iv), 16, 10));
    const std::string piece(11, 'x');
    unsigned char* out = nullptr;
    int outLen = 0;
    long long padded = 0;
    EXPECT_EQ(static_cast<int>(0xA2A00007), proc.SymmEncryptUpdate(handle, U(piece), 11, &out, &outLen, &padded));
    EXPECT_EQ(static_cast<int>(0xA2A00003), proc.SymmEncryptUpdate(handle, U(piece), 5, &out, &outLen, &padded));
    EXPECT_EQ(nullptr, out);
}

// The streams are deliberately left open. A repeated handle would make the set smaller than 1000,
// and the map size shows that each open stream keeps its own entry until it is closed.
TEST_F(LocalCipherTest, ThousandStreamsOpenedAtOnceHaveDistinctHandles)
{
    const std::string key(16, 'k');
    std::set<long long> handles;
    for (int i = 0; i < 1000; ++i) {
        long long handle = 0;
        ASSERT_EQ(0, proc.SymmEncryptInit(&handle, "SM4-ECB", U(key), 16, nullptr, 0, 100));
        handles.insert(handle);
    }
    EXPECT_EQ(1000u, handles.size());
    EXPECT_EQ(1000u, proc.m_mSymmStreams.size());
}

TEST_F(LocalCipherTest, Sm4CbcStreamWithoutPaddingRunsCbc)
{
    const std::string key = FromHex(kSm4KeyHex);
    const std::string iv = FromHex(kSm4IvHex);
    const std::string plain = Pattern(48, 3);
    long long handle = 0;
    // The suffix after the slash switches padding off. 48 bytes are exactly three blocks, so the
    // output stays at 48, where padding would add a fourth block.
    ASSERT_EQ(0, proc.SymmEncryptInit(&handle, "SM4-CBC/no_padding", U(key), 16, U(iv), 16, 48));
    unsigned char* out = nullptr;
    int outLen = 0;
    long long padded = 0;
    ASSERT_EQ(0, proc.SymmEncryptUpdate(handle, U(plain), 48, &out, &outLen, &padded));
    std::string cipher = Bytes(out, outLen);
    std::free(out);
    ASSERT_EQ(0, proc.SymmEncryptFinal(handle, &out, &outLen));
    cipher += Bytes(out, outLen);
    std::free(out);
    EXPECT_EQ(Hex(OpensslEncrypt(plain, std::string("-sm4-cbc -nopad -K ") + kSm4KeyHex + " -iv " + kSm4IvHex)),
              Hex(cipher));
}

TEST_F(LocalCipherTest, Sm4DecryptBufferMatchesOpenssl)
{
    const std::string key = FromHex(kSm4KeyHex);
    const std::string iv = FromHex(kSm4IvHex);
    struct Case {
        const char* cipherName;
        const char* options;
        size_t len;
    };
    // The lengths cover a partial last block (37 and 100), full blocks without padding, and 32
    // bytes with padding, where a whole block of padding is added and has to be removed again. The
    // mixed spelling shows that cipher names ignore case.
    const Case cases[] = {
        {"SM4-ECB", "-sm4-ecb", 37},
        {"sm4-ecb/no_padding", "-sm4-ecb -nopad", 64},
        {"SM4-CBC", "-sm4-cbc", 100},
        {"SM4-CBC", "-sm4-cbc", 32},
        {"sm4-cbc/NO_PADDING", "-sm4-cbc -nopad", 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cipherName);
        const std::string plain = Pattern(c.len, 7);
        std::string options = std::string(c.options) + " -K " + kSm4KeyHex;
        // ECB has no IV, so it is left out both of the openssl options and of the client call.
        const bool cbc = std::strstr(c.options, "cbc") != nullptr;
        if (cbc)
            options += std::string(" -iv ") + kSm4IvHex;
        const std::string cipher = OpensslEncrypt(plain, options);
        int code = -1;
        const std::string got = DecryptBuffer(proc, key, cbc ? iv : std::string(), c.cipherName, cipher, 0, &code);
        ASSERT_EQ(0, code);
        // Unpadded CBC drops trailing zero bytes only; the pattern ends in a non-zero byte here.
        EXPECT_EQ(Hex(plain), Hex(got));
    }
}

TEST_F(LocalCipherTest, UnpaddedSm4CbcDropsTrailingZerosOnly)
{
    const std::string key = FromHex(kSm4KeyHex);
    const std::string iv = FromHex(kSm4IvHex);
    // The explicit length 4 keeps the zero byte inside "a\0bc"; without it the string would end
    // after "a". The zeros fill the texts to 16 and 32 bytes, as unpadded CBC needs whole blocks.
    const std::string texts[] = {std::string("abc") + std::string(13, '\0'), std::string("a\0bc", 4) + std::string(28, '\0')};
    const std::string wanted[] = {"abc", std::string("a\0bc", 4)};
    for (int i = 0; i < 2; ++i) {
        const std::string cipher =
            OpensslEncrypt(texts[i], std::string("-sm4-cbc -nopad -K ") + kSm4KeyHex + " -iv " + kSm4IvHex);
        unsigned char* out = nullptr;
        int outLen = 0;
        ASSERT_EQ(0, proc.Sm4CbcDecryptData(U(iv), U(key), 16, U(cipher), static_cast<int>(cipher.size()), &out,
                                            &outLen, 0));
        // The zero between "a" and "bc" survives because only the run at the end is cut. A plain
        // text that really ends in zero bytes therefore comes back shorter than it was.
        EXPECT_EQ(Hex(wanted[i]), Hex(Bytes(out, outLen)));
        std::free(out);
    }
}

TEST_F(LocalCipherTest, AesGcmChecksTheTagBeforeHandingOut)
{
    const std::string key = Pattern(32, 11);
    const std::string iv = Pattern(12, 12);
    // One length is below a single 16-byte block, the other spans 125 blocks.
    for (size_t len : {size_t(5), size_t(2000)}) {
        const std::string plain = Pattern(len, 13);
        WriteFile(dir / "p", plain);
        const std::string cipher = Shell("python3 -c \"import sys;from cryptography.hazmat.primitives.ciphers.aead "
                                       "import AESGCM;sys.stdout.buffer.write(AESGCM(bytes.fromhex('" +
                                       Hex(key) + "')).encrypt(bytes.fromhex('" + Hex(iv) + "'),open('" + (dir / "p") +
                                       "','rb').read(),None))\"");
        // AESGCM appends its 16-byte tag to the encrypted bytes, and the client expects the two
        // joined in that order.
        ASSERT_EQ(len + 16, cipher.size());
        int code = -1;
        EXPECT_EQ(Hex(plain), Hex(DecryptBuffer(proc, key, iv, "aes-256-gcm", cipher, 0, &code)));
        EXPECT_EQ(0, code);
        std::string broken = cipher;
        // The last byte belongs to the tag, so the encrypted data itself is intact and only the
        // tag check can notice the change.
        broken.back() ^= 1;
        unsigned char* out = nullptr;
        // A value no real length can have, so the check below proves that a failed call leaves
        // outLen untouched. No buffer is handed out either, so unverified plain text never reaches
        // the caller.
        int outLen = -7;
        EXPECT_EQ(static_cast<int>(0xA2A0020A), proc.SymmDecryptBuffer(U(key), 32, U(iv), 12, "AES-256-GCM", U(broken),
                                                                        static_cast<int>(broken.size()), 0, &out,
                                                                        &outLen));
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(-7, outLen);
    }
}

TEST_F(LocalCipherTest, DecryptBufferChecksAndLimits)
{
    const std::string key(16, 'k');
    const std::string iv(16, 'i');
    int code = -1;
    // An option after the slash other than a known one is an error and is not silently ignored.
    DecryptBuffer(proc, key, iv, "AES-128-CBC/pad", std::string(16, 'x'), 0, &code);
    EXPECT_EQ(static_cast<int>(0xA2A00048), code);
    // SM4-CBC needs a 16-byte IV; 8 bytes are refused before anything is decrypted.
    DecryptBuffer(proc, key, std::string(8, 'i'), "SM4-CBC", std::string(16, 'x'), 0, &code);
    EXPECT_EQ(static_cast<int>(0xA2A00024), code);
    DecryptBuffer(proc, key, iv, "AES-128-CBC", std::string(16, 'x'), -1, &code);
    EXPECT_EQ(static_cast<int>(0xA2A00001), code);

    // 104857600 bytes, 100 MiB, is the largest input accepted, and one more byte gives the limit
    // code. The size is also a multiple of 16, which decrypting without padding requires. The
    // output is meaningless here, so only the code is checked.
    const std::string big(104857600, '\0');
    DecryptBuffer(proc, key, iv, "AES-128-CBC/no_padding", big, 0, &code);
    EXPECT_EQ(0, code);
    DecryptBuffer(proc, key, iv, "AES-128-CBC/no_padding", big + '\0', 0, &code);
    EXPECT_EQ(static_cast<int>(0xA2A00027), code);
}

TEST_F(LocalCipherTest, Base64FlagDecodesInputAndEncodesResultLikeOpensslBase64)
{
    const std::string key = FromHex(kSm4KeyHex);
    const std::string plain = Pattern(300, 21);
    WriteFile(dir / "plain", plain);
    // SM4 pads the 300 bytes to 304, which become 408 Base64 characters; -A keeps them on one
    // line.
    const std::string cipherText = Shell("openssl enc -sm4-ecb -K " + std::string(kSm4KeyHex) + " -in " +
                                         (dir / "plain") + " | openssl base64 -A");
    int code = -1;
    // Flag 2 works in both directions: the input is read as Base64 and the result is Base64 text
    // too, 400 characters for the 300 plain bytes.
    const std::string got = DecryptBuffer(proc, key, std::string(), "SM4-ECB", cipherText, 2, &code);
    ASSERT_EQ(0, code);
    EXPECT_EQ(Shell("openssl base64 -A -in " + (dir / "plain")), got);
}

TEST_F(LocalCipherTest, ClientBase64OperationsStoreTheResult)
{
    char out[16] = {};
    int len = sizeof(out);
    ASSERT_EQ(0, proc.GetBase64EnCodeEx("abc", 3, out, &len));
    EXPECT_EQ("YWJj", std::string(out, len));
    // With a null buffer GetDataEx only reports the size of the stored result, which shows that
    // the encoding was kept in the client as well as copied out.
    len = 0;
    EXPECT_EQ(0, proc.GetDataEx(nullptr, &len));
    EXPECT_EQ(4, len);
    // The length is room on entry and result size on return, so it must be reset before the next
    // call, or the 4 left from the query would be taken as the room.
    len = sizeof(out);
    // Line breaks inside the Base64 text are skipped.
    ASSERT_EQ(0, proc.GetBase64DecodeEx("YW\nJj", out, &len));
    EXPECT_EQ("abc", std::string(out, len));
    EXPECT_EQ(3001, proc.GetBase64EnCodeEx(nullptr, 3, out, &len));
    EXPECT_EQ(12, proc.GetBase64HashEncodeEx(nullptr, 0, nullptr, nullptr));
}

TEST(DerHeaderTest, LengthForms)
{
    // 0x82 says that two length bytes follow: 0x01 0x00 is 256. The header is therefore 4 bytes
    // long, and reading it does not need the content to be present.
    const unsigned char longForm[] = {0x30, 0x82, 0x01, 0x00};
    DerHeader header;
    ASSERT_EQ(0, DerHeader::Read(longForm, 4, &header));
    EXPECT_EQ(4, header.iHeaderLen);
    EXPECT_EQ(256, header.llContentLen);
    // With only three bytes the second length byte is missing. That has its own code, 3908, so a
    // caller can tell a cut header from a malformed one.
    EXPECT_EQ(3908, DerHeader::Read(longForm, 3, &header));
    // Nine length bytes do not fit a 64-bit length. All nine are present, so the refusal is about
    // their number and not about a short buffer.
    const unsigned char tooLong[] = {0x30, 0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(3001, DerHeader::Read(tooLong, sizeof(tooLong), &header));
    const unsigned char pem[] = {'-', '-'};
    EXPECT_EQ(3001, DerHeader::Read(pem, 2, &header));
}

}  // namespace
