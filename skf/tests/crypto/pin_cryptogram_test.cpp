/*
 * Checks PIN key derivation and the SM4 blocks built from PINs against results computed
 * independently with the oracle functions. key_of() and layout() restate the expected key and
 * plaintext formats, and the tests decrypt the code's output or encrypt their own plaintext to
 * compare. Keys, challenges and most texts are random, so failures print the text length where
 * lengths vary.
 */
#include "skf/crypto/pin_cryptogram.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/oracle/ossl_oracle.h"

using oracle::bytes;

namespace {

// The key is the first 16 bytes of the 20-byte SHA-1 digest, the length an SM4 key needs.
bytes key_of(const bytes& hashed) {
    bytes d = oracle::sha1(hashed);
    return bytes(d.begin(), d.begin() + 16);
}

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// Covers lengths 6, 16, 20 and 40. Up to 16 characters both derivations agree; beyond that they
// must differ in how much of the PIN they hash.
TEST(PinKey, DerivationsByLength) {
    const std::string six = "123456", sixteen = "0123456789abcdef", twenty = "0123456789abcdefghij";
    const std::string forty = twenty + "KLMNOPQRSTUVWXYZ!@#$";
    uint8_t v[16], c[16];

    // Short: 6 characters and 10 zero bytes, both derivations.
    bytes six_padded = text(six);
    // The zero bytes are part of the hashed input, so a short PIN is hashed as a full 16-byte
    // block.
    six_padded.resize(16, 0);
    skf::pin_key_verify(six.c_str(), v);
    skf::pin_key_change(six.c_str(), c);
    EXPECT_EQ(bytes(v, v + 16), key_of(six_padded));
    EXPECT_EQ(bytes(c, c + 16), key_of(six_padded));

    skf::pin_key_verify(sixteen.c_str(), v);
    skf::pin_key_change(sixteen.c_str(), c);
    EXPECT_EQ(bytes(v, v + 16), key_of(text(sixteen)));
    EXPECT_EQ(bytes(c, c + 16), key_of(text(sixteen)));

    // Long: verify hashes every character (at most 32), change only the first 16.
    skf::pin_key_verify(twenty.c_str(), v);
    skf::pin_key_change(twenty.c_str(), c);
    EXPECT_EQ(bytes(v, v + 16), key_of(text(twenty)));
    EXPECT_EQ(bytes(c, c + 16), key_of(text(twenty.substr(0, 16))));

    // Of the 40 characters the last 8 must have no effect on the verify key.
    skf::pin_key_verify(forty.c_str(), v);
    EXPECT_EQ(bytes(v, v + 16), key_of(text(forty.substr(0, 32))));
}

// Plaintext layout: 2-byte little-endian length, text, 0x80, zeros to a multiple of 16.
bytes layout(const bytes& t) {
    // Six bytes of text take 2 + 6 + 1 = 9 and are padded to 16. Thirteen fill 16 exactly, and
    // fourteen need 17 and so grow to 32.
    bytes p;
    p.push_back(static_cast<uint8_t>(t.size() & 0xff));
    p.push_back(static_cast<uint8_t>(t.size() >> 8));
    for (uint8_t b : t) p.push_back(b);
    p.push_back(0x80);
    while (p.size() % 16) p.push_back(0);
    return p;
}

TEST(PinCryptogram, LayoutsDecryptAsBuilt) {
    bytes key = oracle::random_bytes(16);
    // The pairs 13/14 and 29/30 sit on either side of a block boundary, where the length bytes and
    // the 0x80 marker force another block.
    const struct { size_t n, length; } cases[] = {{0, 16}, {6, 16}, {8, 16}, {13, 16}, {14, 32}, {16, 32}, {29, 32}, {30, 48}, {63, 80}};
    for (const auto& c : cases) {
        bytes t = oracle::random_bytes(c.n);
        bytes cg = skf::pin_cryptogram(key.data(), t.data(), t.size());
        ASSERT_EQ(cg.size(), c.length) << c.n;
        EXPECT_EQ(oracle::sm4("SM4-ECB", key, {}, cg, 0), layout(t)) << c.n;
    }
    // A null text with length 0 is accepted and still gives one block: length 00 00, the marker 80
    // and thirteen zeros.
    bytes empty = skf::pin_cryptogram(key.data(), nullptr, 0);
    bytes expected(16, 0);
    expected[2] = 0x80;
    EXPECT_EQ(oracle::sm4("SM4-ECB", key, {}, empty, 0), expected);
}

// The response is 20 bytes: the new user PIN encrypted in one 16-byte block, then a 4-byte check
// value that depends on the challenge.
TEST(PinCryptogram, RemoteUnlockResponse) {
    bytes challenge = oracle::random_bytes(16);
    const std::string admin = "admin-pin-0123456789", user = "87654321";
    bytes r = skf::remote_unlock_response(challenge.data(), admin.c_str(), user.c_str());
    ASSERT_EQ(r.size(), 20u);

    // The 20-character admin PIN is cut to 16 before hashing, as in the change derivation, not the
    // verify one.
    bytes k = key_of(text(admin.substr(0, 16)));
    EXPECT_EQ(oracle::sm4("SM4-ECB", k, {}, bytes(r.begin(), r.begin() + 16), 0), layout(text(user)));
    // The check value covers the PIN without its length prefix. The challenge is the CBC IV, and
    // the first 4 bytes of the single cipher block are kept.
    bytes padded = text(user);
    padded.push_back(0x80);
    padded.resize(16, 0);
    bytes cbc = oracle::sm4("SM4-CBC", k, challenge, padded, 1);
    EXPECT_EQ(bytes(r.begin() + 16, r.end()), bytes(cbc.begin(), cbc.begin() + 4));
}

TEST(PinCryptogram, DeviceAuthenticationBlock) {
    bytes key = oracle::random_bytes(16), random = oracle::random_bytes(8);
    uint8_t block[16];
    skf::make_challenge_block(random.data(), block);
    // Copied first, because dev_auth_cryptogram encrypts the block in place. Although 8 is passed
    // as the length, the whole 16-byte block is encrypted.
    bytes plain(block, block + 16);
    EXPECT_EQ(bytes(plain.begin() + 8, plain.end()), bytes(8, 0));
    skf::dev_auth_cryptogram(key.data(), block, 8);
    EXPECT_EQ(bytes(block, block + 16), oracle::sm4("SM4-ECB", key, {}, plain, 1));
}

}  // namespace
