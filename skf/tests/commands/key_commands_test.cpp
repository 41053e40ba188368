// RSA, SM2, session-key, cipher, digest and MAC commands against the simulated token, with
// OpenSSL as the oracle for what the token computed.
#include "skf/apdu/sc_ecc_builder.h"
#include "skf/commands/cmd_digest.h"
#include "skf/commands/cmd_ecc.h"
#include "skf/commands/cmd_mac.h"
#include "skf/commands/cmd_rsa.h"
#include "skf/commands/cmd_session_key.h"
#include "skf/commands/cmd_symm.h"
#include "skf/tests/commands/command_fixture.h"
#include "skf/tests/commands/rsa_oracle.h"
#include "testing/oracle/ossl_oracle.h"

namespace skf_test {
namespace {

using skf::last_status_word;

using KeyCommands = LoggedInFixture;

// The private key comes from the oracle, so OpenSSL holds the matching public key and can judge
// what the token exports and signs.
TEST_F(KeyCommands, ImportedRsaKeySignsWhatOpenSslVerifies) {
    rsa_oracle oracle;
    const ULONG cont = open_container(app, "rsa_cont");
    const Bytes blob = oracle.blob();
    ASSERT_EQ(skf::cmd_ImportExtRSAKeyPair(device(), app, cont, kSignKey, blob.data(), 1164), 0)
        << "1164 bytes in pieces of 1024 and 140";

    BYTE form[300];
    ULONG n = sizeof(form);
    ASSERT_EQ(skf::cmd_ExportPublicKey(device(), app, cont, kSignKey, form, &n), 0);
    EXPECT_EQ(Bytes(form, form + n), oracle.public_form());

    const Bytes data = pattern(36, 0x40);
    BYTE signature[128];
    // One byte less than the 128-byte signature. The command must refuse and leave n as it was,
    // instead of cutting the signature or reporting the length needed.
    n = 127;
    EXPECT_EQ(skf::cmd_RSASignData(device(), app, cont, kSignKey, kRawData, data.data(), 36, signature, &n),
              skf::kCmdReplyLength);
    EXPECT_EQ(n, 127u);
    n = sizeof(signature);
    ASSERT_EQ(skf::cmd_RSASignData(device(), app, cont, kSignKey, kRawData, data.data(), 36, signature, &n), 0);
    ASSERT_EQ(n, 128u);
    EXPECT_TRUE(oracle.verify_raw(data, Bytes(signature, signature + 128)));

    const Bytes key_form = oracle.public_form();
    // The public key travels with the command, so neither the application nor the container handle
    // is passed.
    EXPECT_EQ(skf::cmd_RSAVerify(device(), 0, kRawData, key_form.data(), static_cast<ULONG>(key_form.size()),
                                 data.data(), 36, signature, 128),
              0);
    // One changed bit must turn the answer into 2, the result these tests see when the token
    // itself refuses. kCmdReplyLength, by contrast, reports a reply that does not fit what the
    // caller expects.
    signature[5] ^= 1;
    EXPECT_EQ(skf::cmd_RSAVerify(device(), 0, kRawData, key_form.data(), static_cast<ULONG>(key_form.size()),
                                 data.data(), 36, signature, 128),
              2);
}

TEST_F(KeyCommands, RsaGeneratedKeyAnswersUnderTheCapacityRule) {
    const ULONG cont = open_container(app, "rsa_cont");
    // 128 bytes of modulus and 4 of exponent. The capacity is passed by value here, so the command
    // has no way to report a length back.
    BYTE reply[132];
    EXPECT_EQ(skf::cmd_GenRSAKeyPair(device(), app, cont, 1024, reply, 131), skf::kCmdReplyLength);
    ASSERT_EQ(skf::cmd_GenRSAKeyPair(device(), app, cont, 1024, reply, sizeof(reply)), 0);
    BYTE form[300];
    ULONG n = sizeof(form);
    ASSERT_EQ(skf::cmd_ExportPublicKey(device(), app, cont, kSignKey, form, &n), 0);
    // The exported form has 4 more bytes in front of the modulus, so the comparison starts at form
    // + 4 and covers the remaining 132 bytes.
    EXPECT_EQ(Bytes(form + 4, form + n), Bytes(reply, reply + 132)) << "modulus and exponent of the new key";
}

TEST_F(KeyCommands, SessionKeyWrappedForAnOutsideRsaKey) {
    rsa_oracle oracle;
    const ULONG cont = open_container(app, "rsa_cont");
    const Bytes form = oracle.public_form();
    // A marker that no two-byte handle can equal, so any write during the refused call would show.
    ULONG handle = 0xFFFFFFFF;
    BYTE wrapped[128];
    ULONG n = 127;
    EXPECT_EQ(skf::cmd_RSAExportSessionKey(device(), app, cont, kSm4Ecb, form.data(), static_cast<ULONG>(form.size()),
                                           &handle, wrapped, &n),
              skf::kCmdReplyLength);
    EXPECT_EQ(handle, 0xFFFFFFFFu) << "no output on 3";
    n = sizeof(wrapped);
    ASSERT_EQ(skf::cmd_RSAExportSessionKey(device(), app, cont, kSm4Ecb, form.data(), static_cast<ULONG>(form.size()),
                                           &handle, wrapped, &n),
              0);
    ASSERT_EQ(n, 128u);
    // The handle takes two bytes in the reply. A value below 0x10000 shows that the whole variable
    // was set and no upper half of the marker is left.
    EXPECT_LT(handle, 0x10000u);
    // Only the oracle has the private key for this public form, so the unwrapped 16 bytes are the
    // session key as the token sent it out.
    const Bytes key = oracle.decrypt(Bytes(wrapped, wrapped + 128));
    ASSERT_EQ(key.size(), 16u);

    // The token enciphers with the key it wrapped.
    const Bytes plain = pattern(32, 9);
    // Init has to come before the update: it binds the session key handle to the cipher operation.
    // ECB takes no IV, hence the null pointer and zero length.
    ASSERT_EQ(skf::cmd_EncryptInit(device(), app, cont, handle, nullptr, 0, 0, 0), 0);
    BYTE cipher[64];
    n = sizeof(cipher);
    ASSERT_EQ(skf::cmd_EncryptUpdate(device(), app, cont, handle, plain.data(), 32, cipher, &n), 0);
    EXPECT_EQ(Bytes(cipher, cipher + n), oracle::sm4("SM4-ECB", key, {}, plain, 1));
}

// The replies are scripted, so the handles 1 and 2 and the null keys need not exist on the token.
// pattern gives rising byte values, which makes each expected number show the offset it was read
// from.
TEST_F(KeyCommands, ExportSessionKeyLayouts) {
    // RSA: handle first, then the wrapped key.
    ULONG handle32 = 0;
    Bytes out(200, 0);
    ULONG n = 128;
    // The 130 bytes run from 01 upwards: 01 02 becomes the handle 0x0102, and the key copied out
    // begins with 03.
    dev().script(with_sw(pattern(130, 1), 0x9000));
    ASSERT_EQ(skf::cmd_RSAExportSessionKey(device(), 1, 2, kSm4Ecb, nullptr, 0, &handle32, out.data(), &n), 0);
    EXPECT_EQ(handle32, 0x0102u);
    EXPECT_EQ(n, 128u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 128), pattern(128, 3));

    // SM2: the wrapped key, then the handle in the last 2 bytes.
    uint16_t handle16 = 0;
    n = 164;
    // The 166 bytes run from 00 to A5. The first 164 are the wrapped key and the last two, A4 A5,
    // are the handle.
    dev().script(with_sw(pattern(166), 0x9000));
    ASSERT_EQ(skf::cmd_ECCExportSessionKey(device(), 1, 2, kSm4Ecb, nullptr, 0, out.data(), &n, &handle16), 0);
    EXPECT_EQ(n, 164u);
    EXPECT_EQ(handle16, 0xA4A5);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 164), pattern(164));
    // The handle does not count towards the room: 166 - 2 = 164 key bytes are one too many for
    // 163.
    n = 163;
    dev().script(with_sw(pattern(166), 0x9000));
    EXPECT_EQ(skf::cmd_ECCExportSessionKey(device(), 1, 2, kSm4Ecb, nullptr, 0, out.data(), &n, &handle16),
              skf::kCmdReplyLength);
    EXPECT_EQ(n, 163u);

    // Agreement: data then a 4-byte handle.
    ULONG agreement = 0;
    // 136 bytes split into 132 of data and the handle in bytes 132 to 135, which are 84 85 86 87.
    // The handle is read with the high byte first.
    dev().script(with_sw(pattern(136), 0x9000));
    ASSERT_EQ(skf::cmd_GenerateAgreementDataWithECC(device(), 1, 2, kSm4Ecb, nullptr, 0, out.data(),
                                                    skf::kAgreementDataCapacity, &agreement),
              0);
    EXPECT_EQ(agreement, 0x84858687u);
    // One byte more would leave 133 for the data, which is beyond the capacity passed in.
    dev().script(with_sw(pattern(137), 0x9000));
    EXPECT_EQ(skf::cmd_GenerateAgreementDataWithECC(device(), 1, 2, kSm4Ecb, nullptr, 0, out.data(),
                                                    skf::kAgreementDataCapacity, &agreement),
              skf::kCmdReplyLength);
    n = 100;
    // The same layout with a variable length: 100 bytes of data fill the room exactly, and bytes
    // 100 to 103, 64 65 66 67, form the handle.
    dev().script(with_sw(pattern(104), 0x9000));
    const BYTE k[64] = {};
    ASSERT_EQ(skf::cmd_GenerateAgreementDataAndKeyWithECC(device(), 1, 2, kSm4Ecb, k, 64, k, 64, k, 16, k, 16,
                                                          out.data(), &n, &handle32),
              0);
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(handle32, 0x64656667u);

    // This reply is nothing but the handle, so its length must be exactly 4: 00 00 01 02 is 258.
    // The three-byte reply further down is refused although it could be read as the same number.
    dev().script(unhex("000001029000"));
    ASSERT_EQ(skf::cmd_GenerateKeyWithECC(device(), 1, 2, 7, k, 64, k, 64, k, 16, &handle32), 0);
    EXPECT_EQ(handle32, 258u);
    dev().script(unhex("0001029000"));
    EXPECT_EQ(skf::cmd_GenerateKeyWithECC(device(), 1, 2, 7, k, 64, k, 64, k, 16, &handle32), skf::kCmdReplyLength);
}

TEST_F(KeyCommands, Sm2SignatureVerifiesOnTheToken) {
    const ULONG cont = open_container(app, "sm2_cont");
    BYTE point[64];
    // One byte short of the two 32-byte coordinates, so the call is refused and n stays at 63.
    ULONG n = 63;
    EXPECT_EQ(skf::cmd_GenECCKeyPair(device(), app, cont, 256, point, &n), skf::kCmdReplyLength);
    EXPECT_EQ(n, 63u);
    n = sizeof(point);
    ASSERT_EQ(skf::cmd_GenECCKeyPair(device(), app, cont, 256, point, &n), 0);
    ASSERT_EQ(n, 64u);

    const Bytes digest = oracle::sm3(pattern(50));
    BYTE signature[68];
    n = sizeof(signature);
    ASSERT_EQ(skf::cmd_ECCSignData(device(), app, cont, sc_ecc_builder::SIGN_WITHOUT_ID, nullptr, 0, digest.data(), 32,
                                   signature, &n),
              0);
    ASSERT_EQ(n, 68u);
    // The outside form of an SM2 public key is the bit length in 4 bytes, high byte first (00 00
    // 01 00 is 256), followed by X and Y: 4 + 64 = 68 bytes.
    Bytes key_form{0x00, 0x00, 0x01, 0x00};
    key_form.insert(key_form.end(), point, point + 64);
    // The signing command returns 4 bytes ahead of the 64-byte signature, while the verifying
    // command takes the bare signature, hence signature + 4.
    EXPECT_EQ(skf::cmd_ECCVerify(device(), key_form.data(), 68, digest.data(), 32, signature + 4, 64), 0);
    // Byte 10 lies behind the 4-byte prefix, so the change reaches the signature itself.
    signature[10] ^= 1;
    EXPECT_EQ(skf::cmd_ECCVerify(device(), key_form.data(), 68, digest.data(), 32, signature + 4, 64), 2);
}

TEST_F(KeyCommands, SessionKeyCipherRoundTrip) {
    const ULONG cont = open_container(app, "sm2_cont");
    const Bytes key = pattern(16, 0x11);
    ULONG handle = 0;
    ASSERT_EQ(skf::cmd_SetSessionKey(device(), app, cont, kSm4Ecb, key.data(), 16, &handle), 0);

    const Bytes plain = pattern(48, 0x21);
    const Bytes expected = oracle::sm4("SM4-ECB", key, {}, plain, 1);
    BYTE out[64];
    ULONG n = sizeof(out);
    ASSERT_EQ(skf::cmd_EncryptInit(device(), app, cont, handle, nullptr, 0, 0, 0), 0);
    ASSERT_EQ(skf::cmd_EncryptUpdate(device(), app, cont, handle, plain.data(), 32, out, &n), 0);
    // The update wrote 32 bytes and set n to 32, so the final piece goes to out + 32 with 64 - 32
    // = 32 bytes of room. It adds 16, and n + m is 48.
    ULONG m = sizeof(out) - n;
    ASSERT_EQ(skf::cmd_EncryptFinal(device(), app, cont, handle, plain.data() + 32, 16, out + n, &m), 0);
    EXPECT_EQ(Bytes(out, out + n + m), expected);

    ASSERT_EQ(skf::cmd_DecryptInit(device(), app, cont, handle, nullptr, 0, 0, 0), 0);
    n = 15;
    EXPECT_EQ(skf::cmd_DecryptUpdate(device(), app, cont, handle, expected.data(), 16, out, &n), skf::kCmdReplyLength);
    EXPECT_EQ(n, 15u);
    // Starting again keeps the block sent with the refused update out of the stream that
    // cmd_DecryptFinal completes.
    ASSERT_EQ(skf::cmd_DecryptInit(device(), app, cont, handle, nullptr, 0, 0, 0), 0);
    n = sizeof(out);
    // The final command also takes the whole text at once, with no update before it.
    ASSERT_EQ(skf::cmd_DecryptFinal(device(), app, cont, handle, expected.data(), 48, out, &n), 0);
    EXPECT_EQ(Bytes(out, out + n), plain);

    // MAC over the same key: 16 bytes, with the room rule.
    ASSERT_EQ(skf::cmd_MacInit(device(), app, cont, handle, kSm4Ecb, nullptr, 0, 0, 0), 0);
    ASSERT_EQ(skf::cmd_MacUpdate(device(), app, cont, handle, plain.data(), 32), 0);
    n = sizeof(out);
    ASSERT_EQ(skf::cmd_MacFinal(device(), app, cont, handle, nullptr, 0, out, &n), 0);
    EXPECT_EQ(n, 16u);
    // The MAC is the last cipher block of a CBC run with a zero IV. For 32 bytes of data that is
    // bytes 16 to 31 of the OpenSSL output, although the MAC was started with the ECB algorithm
    // value.
    const Bytes cbc = oracle::sm4("SM4-CBC", key, Bytes(16, 0), Bytes(plain.begin(), plain.begin() + 32), 1);
    EXPECT_EQ(Bytes(out, out + 16), Bytes(cbc.begin() + 16, cbc.end()))
        << "CBC-MAC of whole blocks";

    ASSERT_EQ(skf::cmd_DestroySessionKey(device(), app, cont, handle), 0);
    // The handle is dead once the key is destroyed, so the token refuses it with 2.
    EXPECT_EQ(skf::cmd_EncryptInit(device(), app, cont, handle, nullptr, 0, 0, 0), 2);
    ULONG generated = 0;
    ASSERT_EQ(skf::cmd_SetSessionKeyGen(device(), app, cont, kSm4Ecb, &generated), 0);
}

TEST_F(KeyCommands, EncipheredFileTransfer) {
    const ULONG cont = open_container(app, "sm2_cont");
    const Bytes key = pattern(16, 0x51);
    ULONG handle = 0;
    ASSERT_EQ(skf::cmd_SetSessionKey(device(), app, cont, kSm4Ecb, key.data(), 16, &handle), 0);
    const Bytes plain = pattern(32, 0x61);
    const Bytes cipher = oracle::sm4("SM4-ECB", key, {}, plain, 1);
    // The token deciphers while writing: ciphertext goes in, and the plain read below must return
    // the plain text.
    ASSERT_EQ(skf::cmd_CryptWriteFile(device(), app, cont, handle, 0, "notes", cipher.data(), 32, 0), 0);
    BYTE back[64];
    // With n at 0 the length asked for is the limit. A read that returns exactly the 32 bytes
    // requested therefore passes.
    ULONG n = 0;
    ASSERT_EQ(skf::cmd_ReadFile(device(), app, 0, 32, "notes", back, &n), 0);
    EXPECT_EQ(Bytes(back, back + n), plain);
    n = 0;
    ASSERT_EQ(skf::cmd_CryptReadFile(device(), app, cont, handle, 0, 32, "notes", 0, back, &n), 0);
    EXPECT_EQ(Bytes(back, back + n), cipher);

    // The padded last piece is longer than asked: refused unless the caller gives the room.
    n = 0;
    EXPECT_EQ(skf::cmd_CryptReadFile(device(), app, cont, handle, 0, 32, "notes", 1, back, &n), skf::kCmdReplyLength);
    EXPECT_EQ(n, 0u);
    // Padding adds a whole block to a text that already ends on a block border: 32 + 16 = 48. The
    // caller has to announce that room in n.
    n = sizeof(back);
    ASSERT_EQ(skf::cmd_CryptReadFile(device(), app, cont, handle, 0, 32, "notes", 1, back, &n), 0);
    EXPECT_EQ(n, 48u);
    // ECB blocks do not depend on each other, so the padding block leaves the first 32 bytes as
    // they were.
    EXPECT_EQ(Bytes(back, back + 32), cipher);
}

TEST_F(KeyCommands, TokenDigestsMatchSm3) {
    const Bytes data = pattern(300, 3);
    ASSERT_EQ(skf::cmd_DigestInit(device(), 1, nullptr, 0, nullptr, 0, 0), 0);
    // The split at 100 is not on an SM3 block border (64), so the token has to carry 36 bytes over
    // into the next piece.
    ASSERT_EQ(skf::cmd_DigestUpdate(device(), data.data(), 100, 0), 0);
    BYTE out[32];
    ULONG n = sizeof(out);
    ASSERT_EQ(skf::cmd_DigestFinal(device(), data.data() + 100, 200, out, &n), 0);
    EXPECT_EQ(Bytes(out, out + n), oracle::sm3(data));

    ASSERT_EQ(skf::cmd_DigestInit(device(), 1, nullptr, 0, nullptr, 0, 0), 0);
    n = 31;
    EXPECT_EQ(skf::cmd_Digest(device(), data.data(), 300, out, &n), skf::kCmdReplyLength);
    EXPECT_EQ(n, 31u);

    // A new start, so that nothing from the refused digest above enters the digest of the file.
    ASSERT_EQ(skf::cmd_DigestInit(device(), 1, nullptr, 0, nullptr, 0, 0), 0);
    // Offset 0 and length 11 cover the whole of "hello token". The file is hashed on the token and
    // its content is never sent here.
    ASSERT_EQ(skf::cmd_DigestFileUpdate(device(), app, 0, 11, "notes"), 0);
    n = sizeof(out);
    // With null data the final command adds nothing and only closes the digest.
    ASSERT_EQ(skf::cmd_DigestFinal(device(), nullptr, 0, out, &n), 0);
    const std::string content = "hello token";
    EXPECT_EQ(Bytes(out, out + n), oracle::sm3(Bytes(content.begin(), content.end())));
}

}  // namespace
}  // namespace skf_test
