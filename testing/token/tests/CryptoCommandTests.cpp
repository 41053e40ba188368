// Keys, signatures, ciphers and digests on the token, checked with OpenSSL on the test side.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "testing/token/tests/TokenFixture.h"

namespace kit {
namespace {

// Owns one key and frees it at the end of the scope, also when a failed ASSERT leaves the test
// early. A null key is allowed.
struct Pkey {
  explicit Pkey(EVP_PKEY* p = nullptr) : pkey(p) {}
  ~Pkey() { EVP_PKEY_free(pkey); }
  EVP_PKEY* pkey;
};

// Builds an OpenSSL public key from the token's RSA form: bit length in bytes 2 and 3, modulus
// from offset 4, then a 4-byte exponent. For 1024 bits the modulus is 128 bytes, so the exponent
// starts at 132 and the form has 136 bytes. The caller owns the result, which stays null when the
// import fails.
EVP_PKEY* rsa_from_token_form(const Bytes& form) {
  size_t bytes = (static_cast<size_t>(form[2]) << 8 | form[3]) / 8;
  BIGNUM* n = BN_bin2bn(form.data() + 4, static_cast<int>(bytes), nullptr);
  BIGNUM* e = BN_bin2bn(form.data() + 4 + bytes, 4, nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, "n", n);
  OSSL_PARAM_BLD_push_BN(bld, "e", e);
  // The builder holds only pointers to n and e until this call copies their values, so both must
  // live at least this long.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  return pkey;
}

EVP_PKEY* sm2_from_xy(const Bytes& xy) {
  // 04 marks an uncompressed point: the 64 bytes of X and Y become the 65 bytes OpenSSL expects.
  Bytes point{0x04};
  add(point, xy);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, "group", "SM2", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, "pub", point.data(), point.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return pkey;
}

// Returns one number of a key, big-endian and zero-filled on the left to a fixed width. Without
// the filling, a number that happens to start with a zero byte would come out shorter and shift
// what follows. An exponent of 65537 in width 4 gives 00 01 00 01.
Bytes field(EVP_PKEY* pkey, const char* name, size_t width) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(pkey, name, &bn);
  Bytes out(width, 0);
  BN_bn2binpad(bn, out.data(), static_cast<int>(width));
  BN_free(bn);
  return out;
}

// RSAPRIVATEKEYBLOB as it lies in host memory: AlgID and BitLen little-endian, right-aligned numbers.
Bytes private_key_blob(EVP_PKEY* key) {
  // The last field starts at 1036 and is 128 bytes wide, which gives 1164. Fields are sized for
  // 2048-bit keys, so a 1024-bit key fills half of each, apart from the exponent.
  Bytes blob(1164, 0);
  // Little-endian, byte 2 set to 1 reads as 0x00010000, and byte 5 set to 4 makes the bit length
  // 0x0400 = 1024.
  blob[2] = 0x01;
  blob[5] = 0x04;
  // Aligns a value to the right end of its field: the 128-byte modulus in the 256-byte field at 8
  // starts at 8 + 256 - 128 = 136.
  auto put = [&blob](size_t off, size_t width, const Bytes& v) { std::copy(v.begin(), v.end(), blob.begin() + static_cast<std::ptrdiff_t>(off + width - v.size())); };
  put(8, 256, field(key, "n", 128));
  put(264, 4, field(key, "e", 4));
  put(268, 256, field(key, "d", 128));
  put(524, 128, field(key, "rsa-factor1", 64));
  put(652, 128, field(key, "rsa-factor2", 64));
  put(780, 128, field(key, "rsa-exponent1", 64));
  put(908, 128, field(key, "rsa-exponent2", 64));
  put(1036, 128, field(key, "rsa-coefficient1", 64));
  return blob;
}

// Encrypts on the test side to give the tests an independent result. An empty IV is passed as
// null, as ECB takes none. Without padding the data must be whole 16-byte blocks, or the final
// step fails and yields nothing.
Bytes sm4(const char* mode, const Bytes& key, const Bytes& iv, const Bytes& data, bool padding) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, mode, nullptr);
  Bytes out(data.size() + 32);
  int len1 = 0, len2 = 0;
  EVP_EncryptInit_ex2(ctx, cipher, key.data(), iv.empty() ? nullptr : iv.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
  EVP_EncryptUpdate(ctx, out.data(), &len1, data.data(), static_cast<int>(data.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + len1, &len2);
  out.resize(static_cast<size_t>(len1 + len2));
  EVP_CIPHER_free(cipher);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

class CryptoTest : public TokenFixture {
 protected:
  // Each test starts with the application open, the PIN verified and container c1 looked up. A
  // failed ASSERT here keeps the test body from running.
  void SetUp() override {
    app = open_app();
    ASSERT_EQ(verify(app, 1, "123456"), 0x9000);
    cont = container_id(app, "c1");
  }
  // The four bytes, application then container, that open most commands on a container's keys.
  Bytes ids() const {
    Bytes d;
    be16(d, app);
    be16(d, cont);
    return d;
  }
  uint16_t app = 0, cont = 0;
};

// Checks a token signature with OpenSSL, then lets the token verify the same signature itself. The
// exported public key links the two sides.
TEST_F(CryptoTest, RsaSignatureVerifiesWithOpenSsl) {
  Bytes form = body(send(apdu14(0x80, 0x88, 0x01, 0x00, ids())));
  ASSERT_EQ(form.size(), 136u);
  Pkey pub(rsa_from_token_form(form));
  ASSERT_NE(pub.pkey, nullptr);

  Bytes message{'s', 'i', 'g', 'n', ' ', 'm', 'e'};
  Bytes data = ids();
  add(data, message);
  Bytes sig = body(send(apdu14(0xC0, 0x1C, 0x01, 0x03, data)));
  ASSERT_EQ(sig.size(), 128u);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // OpenSSL hashes the message itself and uses PKCS#1 v1.5 padding by default, so this passes only
  // if the token signed a SHA-256 digest of the message in that padding.
  EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, pub.pkey);
  EXPECT_EQ(EVP_DigestVerify(md, sig.data(), sig.size(), message.data(), message.size()), 1);
  EVP_MD_CTX_free(md);

  // The token verifies its own signature with the public key it was given, and refuses a changed one.
  Bytes verify_data = form;
  be32(verify_data, static_cast<uint32_t>(message.size()));
  add(verify_data, message);
  be16(verify_data, static_cast<uint32_t>(sig.size()));
  add(verify_data, sig);
  EXPECT_EQ(sw(send(apdu13(0x80, 0x5E, 0x02, 0x03, verify_data))), 0x9000);
  // The signature is last in the data, so this flips one bit of it and leaves key and message as
  // they were.
  verify_data.back() ^= 1;
  EXPECT_EQ(sw(send(apdu13(0x80, 0x5E, 0x02, 0x03, verify_data))), 0x6A98);
}

TEST_F(CryptoTest, Sm2SignatureVerifiesWithOpenSsl) {
  Bytes form = body(send(apdu14(0x80, 0x88, 0x00, 0x00, ids())));
  ASSERT_EQ(form.size(), 68u);
  // The first four bytes hold the bit length; the remaining 64 are X and Y.
  Pkey pub(sm2_from_xy(Bytes(form.begin() + 4, form.end())));
  ASSERT_NE(pub.pkey, nullptr);
  Bytes digest(32);
  for (size_t i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(i + 1);
  Bytes data = ids();
  add(data, digest);
  Bytes reply = body(send(apdu13(0xC0, 0x2A, 0x02, 0x00, data)));
  ASSERT_EQ(reply.size(), 68u);
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // The reply is a 4-byte prefix followed by two 32-byte numbers. set0 hands both to sig, so only
  // sig is freed; the DER form made from it is what OpenSSL verifies.
  ECDSA_SIG_set0(sig, BN_bin2bn(reply.data() + 4, 32, nullptr), BN_bin2bn(reply.data() + 36, 32, nullptr));
  unsigned char* der = nullptr;
  int der_len = i2d_ECDSA_SIG(sig, &der);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pub.pkey, nullptr);
  EVP_PKEY_verify_init(ctx);
  // The digest goes in as it is on both sides: neither hashes it again.
  EXPECT_EQ(EVP_PKEY_verify(ctx, der, static_cast<size_t>(der_len), digest.data(), digest.size()), 1);
  EVP_PKEY_CTX_free(ctx);
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);

  // Encryption to the exchange key and decryption by the token.
  Bytes enc = form;
  // The exported form already holds the bit length and the point, so only the message length and
  // the message are added.
  be32(enc, 5);
  add(enc, std::string("hello"));
  Bytes cipher = body(send(apdu14(0x80, 0x7A, 0, 0, enc)));
  // The overhead is a 4-byte prefix, the 04 byte, X, Y and the hash of 32 bytes each, and a 4-byte
  // length: 4 + 1 + 96 + 4 = 105. The encrypted text is as long as the message.
  ASSERT_EQ(cipher.size(), 105u + 5);
  Bytes dec = ids();
  be32(dec, static_cast<uint32_t>(cipher.size()));
  add(dec, cipher);
  EXPECT_EQ(body(send(apdu14(0xC0, 0x28, 0x00, 0x00, dec))), (Bytes{'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(CryptoTest, ChainedRsaBlobImportDecryptsOpenSslCiphertext) {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024}));
  Bytes blob = private_key_blob(key.pkey);

  // The IDs travel alone in the first command. CLA 0xD0 keeps the chain open and 0xC0 closes it,
  // as 0x90 and 0x80 do for other commands.
  ASSERT_EQ(sw(send(apdu13(0xD0, 0x20, 0x00, 0x00, ids()))), 0x9000);
  for (size_t off = 0; off < blob.size(); off += 500) {
    size_t n = std::min<size_t>(500, blob.size() - off);
    // The 1164 bytes go out as 500, 500 and 164.
    bool last = off + n == blob.size();
    Bytes piece(blob.begin() + static_cast<std::ptrdiff_t>(off), blob.begin() + static_cast<std::ptrdiff_t>(off + n));
    ASSERT_EQ(sw(send(apdu13(last ? 0xC0 : 0xD0, 0x20, 0x00, 0x00, piece))), 0x9000);
  }

  Bytes secret{'k', 'e', 'y', '!'};
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey, nullptr);
  EVP_PKEY_encrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  Bytes cipher(128);
  size_t len = cipher.size();
  ASSERT_EQ(EVP_PKEY_encrypt(ctx, cipher.data(), &len, secret.data(), secret.size()), 1);
  EVP_PKEY_CTX_free(ctx);
  Bytes data = ids();
  add(data, cipher);
  // The answer is the bare secret, so the token has removed the PKCS#1 padding after decrypting.
  EXPECT_EQ(body(send(apdu14(0xC0, 0x1A, 0x00, 0x00, data))), secret);

  // A blob whose numbers do not form a key is refused.
  blob[400] ^= 0xFF;  // inside D (right-aligned: bytes 396 to 523)
  ASSERT_EQ(sw(send(apdu13(0xD0, 0x20, 0x00, 0x00, ids()))), 0x9000);
  // The whole changed blob goes in one closing command. The refusal comes from checking the
  // numbers against each other, since the layout is still right.
  EXPECT_EQ(sw(send(apdu13(0xC0, 0x20, 0x00, 0x00, blob))), 0x6A80);
}

TEST_F(CryptoTest, SessionKeyCipherMatchesOpenSsl) {
  Bytes key(16);
  for (size_t i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
  Bytes load = ids();
  be32(load, 0x402);
  add(load, key);
  // The key field is 32 bytes wide: 16 key bytes and 16 zeros.
  load.resize(load.size() + 16, 0);
  Bytes r = send(apdu14(0xC0, 0x12, 0x00, 0x00, load));
  ASSERT_EQ(sw(r), 0x9000);
  uint16_t id = static_cast<uint16_t>(r[0] << 8 | r[1]);
  Bytes iv(16, 0x5A);
  Bytes head = ids();
  be16(head, id);
  Bytes init = head;
  be16(init, 16);
  add(init, iv);
  // The 1 asks for padding; the MAC test sends 0 here and gets none.
  be32(init, 1);
  be32(init, 0);
  ASSERT_EQ(sw(send(apdu13(0x80, 0xA4, 0, 0, init))), 0x9000);
  Bytes plain(40, 0x33);
  Bytes part1 = head, part2 = head;
  // The cut at 21 is off the block boundary on purpose: 16 bytes can be encrypted at once and 5
  // must be kept. With the 19 of the second part they make 24, that is one more block and 8 bytes
  // to pad.
  part1.insert(part1.end(), plain.begin(), plain.begin() + 21);
  part2.insert(part2.end(), plain.begin() + 21, plain.end());
  Bytes out = body(send(apdu14(0x80, 0xA8, 0, 0, part1)));
  // The closing command brings data of its own, and its output is the rest of the ciphertext.
  add(out, body(send(apdu14(0x80, 0xAA, 0, 0, part2))));

  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr);
  Bytes expected(64);
  int len1 = 0, len2 = 0;
  // OpenSSL pads by default, so the 40 bytes become 48, the same length the token must give.
  EVP_EncryptInit_ex2(ctx, cipher, key.data(), iv.data(), nullptr);
  EVP_EncryptUpdate(ctx, expected.data(), &len1, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, expected.data() + len1, &len2);
  expected.resize(static_cast<size_t>(len1 + len2));
  EVP_CIPHER_free(cipher);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(out, expected);

  // Decrypting it again on the token gives the plaintext back.
  init = head;
  be16(init, 16);
  add(init, iv);
  be32(init, 1);
  be32(init, 0);
  ASSERT_EQ(sw(send(apdu14(0x80, 0xAC, 0, 0, init))), 0x9000);
  Bytes all = head;
  add(all, out);
  // One closing command takes all 48 bytes, decrypts them and removes the padding, leaving the 40
  // of the plaintext.
  EXPECT_EQ(body(send(apdu14(0x80, 0xB2, 0, 0, all))), plain);
  // Without an Init, Update is refused.
  EXPECT_EQ(sw(send(apdu14(0x80, 0xB0, 0, 0, all))), 0x6985);
}

TEST_F(CryptoTest, DigestOnTokenMatchesOpenSsl) {
  ASSERT_EQ(sw(send({0x80, 0xB4, 0x00, 0x03})), 0x9000);
  // The message is split over two commands, so the result matches only if the token carries the
  // digest state from one to the next.
  ASSERT_EQ(sw(send(apdu13(0x80, 0xB8, 0, 0, Bytes{'a', 'b'}))), 0x9000);
  ASSERT_EQ(sw(send(apdu13(0x80, 0xB8, 0, 0, Bytes{'c'}))), 0x9000);
  Bytes digest = body(send(apdu12(0x80, 0xBA, 0, 0)));
  Bytes expected(32);
  unsigned int len = 0;
  Bytes abc{'a', 'b', 'c'};
  EVP_Digest(abc.data(), abc.size(), expected.data(), &len, EVP_sha256(), nullptr);
  EXPECT_EQ(digest, expected);
  // The first closing command ended the digest, so a second has nothing to finish.
  EXPECT_EQ(sw(send(apdu12(0x80, 0xBA, 0, 0))), 0x6985);
}

TEST_F(CryptoTest, InteractiveSigningWaitsForTheConfiguredRounds) {
  token.load_profile_text(std::string("confirm_rounds = 2\n") + kProfile);
  // Loading a profile replaces what SetUp() opened, so application, login and container ID are
  // obtained again.
  app = open_app();
  ASSERT_EQ(verify(app, 1, "123456"), 0x9000);
  cont = container_id(app, "c1");
  ASSERT_EQ(sw(send({0xC0, 0xA2, 0x02, 0x00})), 0x9000);
  Bytes data;
  be16(data, 10);
  add(data, ids());
  add(data, Bytes(32, 0x11));
  // With two rounds configured, the first two identical requests are answered 6F01 and the third
  // returns the signature. The count is kept on the token, as the command does not change.
  EXPECT_EQ(sw(send(apdu13(0xC0, 0xA2, 0x02, 0x00, data))), 0x6F01);
  EXPECT_EQ(sw(send(apdu13(0xC0, 0xA2, 0x02, 0x00, data))), 0x6F01);
  Bytes r = send(apdu13(0xC0, 0xA2, 0x02, 0x00, data));
  EXPECT_EQ(sw(r), 0x9000);
  EXPECT_EQ(body(r).size(), 68u);
}

// Runs both sides on one token: c1 is the sponsor and c2 the responder. The sponsor's first step
// gives a temporary key and an agreement ID, the responder answers with its own temporary key and
// a session key slot, and the sponsor finishes with the agreement ID and gets a second slot.
TEST_F(CryptoTest, Sm2KeyAgreementGivesBothSidesTheSameKey) {
  // Responder: a second container with a generated SM2 signature key pair.
  Bytes create;
  be16(create, app);
  add(create, std::string("c2"));
  Bytes r = send(apdu14(0x80, 0x40, 0, 0, create, 2));
  ASSERT_EQ(sw(r), 0x9000);
  uint16_t c2 = static_cast<uint16_t>(r[0] << 8 | r[1]);
  Bytes gen;
  be16(gen, app);
  be16(gen, c2);
  be32(gen, 256);
  Bytes xy = body(send(apdu14(0x80, 0x70, 0, 0, gen)));
  ASSERT_EQ(xy.size(), 64u);
  // Key generation returns only X and Y, so the bit length is put in front to get the 68-byte form
  // that the export command returns.
  Bytes responder_key;
  be32(responder_key, 256);
  add(responder_key, xy);
  Bytes sponsor_key = body(send(apdu14(0x80, 0x88, 0x00, 0x00, ids())));
  ASSERT_EQ(sponsor_key.size(), 68u);

  Bytes step1 = ids();
  be32(step1, 0x401);
  be32(step1, 5);
  add(step1, std::string("alice"));
  Bytes data1 = body(send(apdu14(0x80, 0x82, 0, 0, step1)));
  ASSERT_EQ(data1.size(), 72u);
  // The 72 bytes are the temporary key in its 68-byte form and a 4-byte agreement ID.
  Bytes sponsor_temp(data1.begin(), data1.begin() + 68);
  Bytes agreement_id(data1.begin() + 68, data1.end());

  Bytes step2;
  be16(step2, app);
  be16(step2, c2);
  be32(step2, 0x401);
  add(step2, sponsor_key);
  add(step2, sponsor_temp);
  be32(step2, 5);
  add(step2, std::string("alice"));
  // The sponsor's name comes first and the responder's own second; both enter the derived key, so
  // each side must be given the same two.
  be32(step2, 3);
  add(step2, std::string("bob"));
  Bytes data2 = body(send(apdu14(0x80, 0x84, 0x01, 0, step2)));
  ASSERT_EQ(data2.size(), 72u);
  Bytes responder_temp(data2.begin(), data2.begin() + 68);
  // The slot number is a big-endian 32-bit value at the end of the reply; its low byte is enough
  // for so few slots.
  size_t responder_slot = data2[71];

  Bytes step3 = ids();
  add(step3, agreement_id);
  add(step3, responder_key);
  add(step3, responder_temp);
  be32(step3, 3);
  add(step3, std::string("bob"));
  Bytes data3 = body(send(apdu14(0x80, 0x86, 0x00, 0, step3)));
  ASSERT_EQ(data3.size(), 4u);
  size_t sponsor_slot = data3[3];

  auto& slots = token.card().state().slots;
  // The replies carry only slot numbers, so the keys are compared in the card's own state. Numbers
  // start at 1 and the array at 0.
  ASSERT_TRUE(slots[responder_slot - 1] && slots[sponsor_slot - 1]);
  EXPECT_EQ(slots[responder_slot - 1]->key.size(), 16u);
  EXPECT_EQ(slots[responder_slot - 1]->key, slots[sponsor_slot - 1]->key);
  // The agreement ID is used once; another responder ID gives another key.
  EXPECT_EQ(sw(send(apdu14(0x80, 0x86, 0x00, 0, step3))), 0x6A8C);
}

TEST_F(CryptoTest, WrappedRsaKeyPairImport) {
  // The symmetric key goes wrapped under the signature key; the blob (PKCS#7-padded to 1168 bytes)
  // encrypted under it in ECB follows in the chain.
  Pkey pub(rsa_from_token_form(body(send(apdu14(0x80, 0x88, 0x01, 0x00, ids())))));
  Bytes session_key(16, 0x3C);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pub.pkey, nullptr);
  EVP_PKEY_encrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  Bytes wrapped(128);
  size_t len = wrapped.size();
  ASSERT_EQ(EVP_PKEY_encrypt(ctx, wrapped.data(), &len, session_key.data(), session_key.size()), 1);
  EVP_PKEY_CTX_free(ctx);
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024}));
  // Padding fills the 1164-byte blob with 4 bytes to 1168, which is 73 whole blocks.
  Bytes encrypted = sm4("SM4-ECB", session_key, {}, private_key_blob(key.pkey), true);
  ASSERT_EQ(encrypted.size(), 1168u);

  Bytes first = ids();
  be32(first, 0x401);
  be32(first, static_cast<uint32_t>(wrapped.size()));
  add(first, wrapped);
  be32(first, 0);
  // The announced length lets the token tell when the blob is complete: 1024 bytes in the next
  // command and 144 in the last.
  be32(first, static_cast<uint32_t>(encrypted.size()));
  ASSERT_EQ(sw(send(apdu13(0x90, 0x56, 0, 0, first))), 0x9000);
  ASSERT_EQ(sw(send(apdu13(0x90, 0x56, 0, 0, Bytes(encrypted.begin(), encrypted.begin() + 1024)))), 0x9000);
  ASSERT_EQ(sw(send(apdu13(0x80, 0x56, 0, 0, Bytes(encrypted.begin() + 1024, encrypted.end())))), 0x9000);
  Bytes exchange = body(send(apdu14(0x80, 0x88, 0x00, 0x00, ids())));
  ASSERT_EQ(exchange.size(), 136u);
  // The modulus follows the 4-byte header. It equals that of the imported key, so the exchange key
  // is now the new one.
  EXPECT_EQ(Bytes(exchange.begin() + 4, exchange.begin() + 132), field(key.pkey, "n", 128));
}

TEST_F(CryptoTest, EnvelopedSm2KeyPairImport) {
  // A container whose signature key is SM2 receives an exchange key pair in an envelope.
  Bytes create;
  be16(create, app);
  add(create, std::string("env"));
  Bytes r = send(apdu14(0x80, 0x40, 0, 0, create, 2));
  ASSERT_EQ(sw(r), 0x9000);
  Bytes env_ids;
  be16(env_ids, app);
  env_ids.push_back(r[0]);
  env_ids.push_back(r[1]);
  Bytes gen = env_ids;
  be32(gen, 256);
  Bytes sign_xy = body(send(apdu14(0x80, 0x70, 0, 0, gen)));
  ASSERT_EQ(sign_xy.size(), 64u);

  Bytes session_key(16, 0x5D);
  Bytes to_sign_key;
  be32(to_sign_key, 256);
  add(to_sign_key, sign_xy);
  be32(to_sign_key, 16);
  add(to_sign_key, session_key);
  // Wraps the session key under the container's own signature key, using the token's public key
  // encryption, so that only this container can open the envelope.
  Bytes cipher = body(send(apdu14(0x80, 0x7A, 0, 0, to_sign_key)));
  ASSERT_EQ(cipher.size(), 105u + 16);

  Pkey pair(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
  Bytes d = field(pair.pkey, "priv", 32);
  Bytes point(65);
  size_t point_len = 0;
  EVP_PKEY_get_octet_string_param(pair.pkey, "pub", point.data(), point.size(), &point_len);
  Bytes envelope;
  be32(envelope, 0x00020400);
  be32(envelope, 0x401);
  be32(envelope, 256);
  // Drops the first four bytes of the ciphertext; the 256 written just above stands in their
  // place.
  envelope.insert(envelope.end(), cipher.begin() + 4, cipher.end());  // 04, X, Y, HASH, length, cipher
  be32(envelope, 256);
  // Leaves out the leading 04 of the point, so that only X and Y go in.
  envelope.insert(envelope.end(), point.begin() + 1, point.end());
  be32(envelope, 32);
  // The 32-byte private key is exactly two blocks, so it is encrypted without padding.
  add(envelope, sm4("SM4-ECB", session_key, {}, d, false));
  // The parts add up to 3 × 4 + 117 + 4 + 64 + 4 + 32 = 233.
  ASSERT_EQ(envelope.size(), 233u);
  Bytes data = env_ids;
  add(data, envelope);
  ASSERT_EQ(sw(send(apdu13(0x80, 0x72, 0, 0, data))), 0x9000);
  Bytes exchange = body(send(apdu14(0x80, 0x88, 0x00, 0x00, env_ids)));
  EXPECT_EQ(Bytes(exchange.begin() + 4, exchange.end()), Bytes(point.begin() + 1, point.end()));

  // A public key that does not belong to the private key is refused.
  data[data.size() - 40] ^= 1;
  EXPECT_EQ(sw(send(apdu13(0x80, 0x72, 0, 0, data))), 0x6A80);
}

TEST_F(CryptoTest, MacIsTheLastCbcBlock) {
  Bytes key(16, 0x21);
  Bytes load = ids();
  be32(load, 0x401);
  add(load, key);
  load.resize(load.size() + 16, 0);
  Bytes r = send(apdu14(0xC0, 0x12, 0x00, 0x00, load));
  ASSERT_EQ(sw(r), 0x9000);
  Bytes head = ids();
  head.push_back(r[0]);
  head.push_back(r[1]);
  Bytes iv(16, 0x01);
  Bytes init = head;
  be16(init, 16);
  add(init, iv);
  be32(init, 0);
  be32(init, 0);
  ASSERT_EQ(sw(send(apdu13(0x80, 0xBC, 0, 0, init))), 0x9000);
  Bytes message(40, 0x77);
  Bytes update = head;
  // The first 32 bytes are whole blocks; the remaining 8 go with the closing command and leave the
  // last block incomplete.
  update.insert(update.end(), message.begin(), message.begin() + 32);
  ASSERT_EQ(sw(send(apdu13(0x80, 0xC0, 0, 0, update))), 0x9000);
  Bytes final_part = head;
  final_part.insert(final_part.end(), message.begin() + 32, message.end());
  Bytes mac = body(send(apdu14(0x80, 0xC2, 0, 0, final_part)));
  Bytes padded = message;
  // The token fills the last block with zeros: 40 bytes become 48. The same filling is done by
  // hand here, so the cipher below runs without padding.
  padded.resize(48, 0);
  Bytes cbc = sm4("SM4-CBC", key, iv, padded, false);
  EXPECT_EQ(mac, Bytes(cbc.end() - 16, cbc.end()));
}

}  // namespace
}  // namespace kit
