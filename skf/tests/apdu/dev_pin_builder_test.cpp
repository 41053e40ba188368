/*
 * Checks the device, label and PIN commands of sc_dev_pin_builder byte by byte. For commands that
 * protect a PIN, the expected data is computed here with OpenSSL: a key is hashed from the PIN,
 * cryptogram encrypts under it and mac4 computes the check bytes. A mistake in the library's own
 * cipher or padding therefore cannot hide in the expected value. The tests go from commands with
 * plain data to cryptograms, then to length limits and null input, and end with the command names.
 */
#include "skf/apdu/sc_dev_pin_builder.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>

#include "skf/tests/apdu/apdu_test_util.h"

namespace {

using B = sc_dev_pin_builder;

// SM4 and SHA-1 from OpenSSL, independent of the library's own.
std::vector<BYTE> sm4(const char* mode, const std::vector<BYTE>& key, const std::vector<BYTE>& iv,
                      const std::vector<BYTE>& in) {
  // Fetching by name lets one helper serve both ECB and CBC; the fetched cipher is owned here and
  // freed below.
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, mode, nullptr);
  EXPECT_NE(cipher, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data());
  // With padding off, the input must already be whole 16-byte blocks, which cryptogram and mac4
  // see to; otherwise OpenSSL would add a block of its own.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // One spare block is the room OpenSSL may need; the vector is cut to the bytes really written
  // afterwards.
  std::vector<BYTE> out(in.size() + 16);
  int n = 0, f = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &f);
  out.resize(n + f);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return out;
}

std::vector<BYTE> sha1_key(const std::string& hashed) {
  BYTE d[20];
  SHA1(reinterpret_cast<const BYTE*>(hashed.data()), hashed.size(), d);
  // SM4 takes a 16-byte key, so the last 4 of the 20 hash bytes are dropped.
  return std::vector<BYTE>(d, d + 16);
}

// Verify derivation: the PIN (at most 32 characters), zero-filled to 16.
std::vector<BYTE> verify_key(std::string pin) {
  // A 40-character PIN is cut to 32, one of 20 is hashed whole, and one of 6 gets ten zero bytes.
  if (pin.size() > 32) pin.resize(32);
  if (pin.size() < 16) pin.resize(16, '\0');
  return sha1_key(pin);
}

// Change derivation: exactly the first 16 bytes of the zero-filled PIN.
std::vector<BYTE> change_key(std::string pin) {
  // One resize both cuts and fills. Up to 16 characters this gives the same key as verify_key; a
  // 20-character PIN gives a different one, because its last 4 characters are left out.
  pin.resize(16, '\0');
  return sha1_key(pin);
}

// The plain text is a 2-byte length, low byte first, then the text, 80 and zeros up to a whole
// block. Eight bytes need 2 + 8 + 1 = 11 and fit one block; 14 characters need 17 and take two.
std::vector<BYTE> cryptogram(const std::vector<BYTE>& key, const std::vector<BYTE>& text) {
  std::vector<BYTE> plain = {static_cast<BYTE>(text.size()), static_cast<BYTE>(text.size() >> 8)};
  plain.insert(plain.end(), text.begin(), text.end());
  plain.push_back(0x80);
  while (plain.size() % 16) plain.push_back(0);
  return sm4("SM4-ECB", key, {}, plain);
}

// The message is padded with 80 and zeros but, unlike in cryptogram, has no length in front. The
// 80 is added even to whole blocks, so a 16-byte message is encrypted as 32 bytes.
std::vector<BYTE> mac4(const std::vector<BYTE>& key, const std::vector<BYTE>& iv,
                       const std::vector<BYTE>& msg) {
  std::vector<BYTE> padded = msg;
  padded.push_back(0x80);
  while (padded.size() % 16) padded.push_back(0);
  std::vector<BYTE> cbc = sm4("SM4-CBC", key, iv, padded);
  // The MAC is the first 4 bytes of the last CBC block, which depends on the whole message and the
  // IV.
  return std::vector<BYTE>(cbc.end() - 16, cbc.end() - 12);
}

std::vector<BYTE> bytes_of(const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); }

// Eight challenge bytes filled with zeros to one block, the size needed for an IV or an SM4 key.
const std::vector<BYTE> kChallenge = unhex("1122334455667788 0000000000000000");

// The length field as the encoder writes it: 118 gives 000076.
std::string lc3(size_t n) {
  const BYTE b[] = {0, static_cast<BYTE>(n >> 8), static_cast<BYTE>(n)};
  return hex(b, 3);
}

TEST(DevPinBuilder, PlainCommands) {
  const std::vector<BYTE> auth = pattern(16);
  const std::string pin20 = "12345678901234567890";
  const std::vector<BYTE> remote = pattern(20, 0xA0);
  // Long enough to reach the largest limit below: VerifyPin_MS accepts 2 + 254 = 256 bytes and
  // refuses one more.
  const std::vector<BYTE> long_bytes = pattern(255, 0x30);
  // ChangePin_ms and RemoteUnblockPin stop at 128 data bytes: 2 + 110 + 16 fits exactly, while 2 +
  // 111 + 16 and 2 + 127 are refused. ChangePin_ms and UnblockPin_MS cut only the new PIN to 16
  // bytes; the old or admin PIN goes out at its given length. An empty label is a different
  // failure from a refusal: the builder returns a command, and serializing it gives -1300.
  check_commands({
      {"SetLabel", [] { return B::SetLabel("Tok"); }, "80 02 00 00 00 00 03 546F6B"},
      {"SetLabel empty", [] { return B::SetLabel(""); }, "error -1300"},
      {"SetSerialNumber", [] { return B::SetSerialNumber("SN1"); }, "80 02 01 00 00 00 03 534E31"},
      {"GetDevInfo", [] { return B::GetDevInfo(); }, "80 04 00 00 00 00 00"},
      {"GetShortDevInfo", [] { return B::GetShortDevInfo(); }, "80 04 01 00 00 00 00"},
      {"DevAuth", [&] { return B::DevAuth(0, auth.data(), 16); },
       "80 10 00 00 00 00 10" + hex(auth)},
      {"DevAuth key index", [&] { return B::DevAuth(3, auth.data(), 2); },
       "80 10 00 03 00 00 02 0001"},
      {"ChangeDevAuthKeyEx", [&] { return B::ChangeDevAuthKeyEx(auth.data(), 4); },
       "C0 36 00 00 00 00 04 00010203"},
      {"GetPinInfo", [] { return B::GetPinInfo(0, 0x0102); }, "80 14 00 00 00 00 02 0102 00 00"},
      {"GetPinInfo Le 3",
       [] {
         sc_apdu_ptr a = B::GetPinInfo(0, 0x0102);
         // Setting the answer length after the build replaces the 00 00 that GetPinInfo put there.
         a->set_le(3);
         return a;
       },
       "80 14 00 00 00 00 02 01 02 00 03"},
      {"ChangePin_ms cuts the new PIN to 16",
       [&] { return B::ChangePin_ms(1, 1, text_bytes("1234"), 4, text_bytes(pin20.c_str()), 20); },
       "84 16 01 01 00 00 16 0001 31323334" + text_hex(pin20.substr(0, 16))},
      {"ChangePin_ms fills the work buffer",
       [&] { return B::ChangePin_ms(0, 1, long_bytes.data(), 110, auth.data(), 16); },
       "84 16 01 00 00 00 80 0001" + hex(long_bytes.data(), 110) + hex(auth)},
      {"ChangePin_ms beyond the work buffer",
       [&] { return B::ChangePin_ms(0, 1, long_bytes.data(), 111, auth.data(), 16); }, "refused"},
      {"VerifyPin_MS", [] { return B::VerifyPin_MS(1, 2, text_bytes("123456"), 6); },
       "80 18 01 01 00 00 08 0002 313233343536"},
      {"VerifyPin_MS fills the work buffer",
       [&] { return B::VerifyPin_MS(0, 2, long_bytes.data(), 254); },
       "80 18 01 00 00 01 00 0002" + hex(long_bytes.data(), 254)},
      {"VerifyPin_MS beyond the work buffer",
       [&] { return B::VerifyPin_MS(0, 2, long_bytes.data(), 255); }, "refused"},
      {"UnblockPin_MS cuts the new PIN to 16",
       [&] { return B::UnblockPin_MS(1, text_bytes("admin"), 5, pin20.c_str()); },
       "84 1A 00 01 00 00 17 0001 61646D696E" + text_hex(pin20.substr(0, 16))},
      {"RemoteUnblockPin", [&] { return B::RemoteUnblockPin(1, remote.data(), 20); },
       "84 1A 01 00 00 00 16 0001" + hex(remote)},
      {"RemoteUnblockPin beyond the work buffer",
       [&] { return B::RemoteUnblockPin(1, long_bytes.data(), 127); }, "refused"},
      {"ClearSecureState", [] { return B::ClearSecureState(0x0102); },
       "80 1C 00 00 00 00 02 0102"},
      {"LedControl", [] { return B::LedControl(2, 0x01020304); }, "C0 40 00 02 00 00 04 01020304"},
  });
}

TEST(DevPinBuilder, PinCryptograms) {
  // VerifyPin encrypts only these 8 bytes, not the zero fill, so its data is 2 + 16 = 18 bytes (12
  // hex) whatever the PIN length.
  const std::vector<BYTE> challenge8(kChallenge.begin(), kChallenge.begin() + 8);
  // The lengths fall on each side of the derivation limits: 6 is filled to 16, 20 lies between 16
  // and 32, and 40 is beyond 32.
  const std::string pin6 = "123456", pin20 = "abcdefghijklmnopqrst";
  const std::string pin40 = pin20 + "ABCDEFGHIJKLMNOPQRST";
  // Six characters fit one cipher block, 14 need a second: the data grows from 2 + 16 + 4 = 22 (16
  // hex) to 2 + 32 + 4 = 38 (26 hex).
  const std::string new6 = "654321", new14 = "abcdefghijklmn";

  // The MAC covers the plain PIN text, not the cryptogram, with the same key and the full
  // challenge block as IV.
  auto pin_data = [&](const std::vector<BYTE>& key, const std::string& text) {
    return hex(cryptogram(key, bytes_of(text))) + hex(mac4(key, kChallenge, bytes_of(text)));
  };

  // The old PIN supplies the key for ChangePin, and the admin PIN for UnblockPin. ReloadPin has no
  // PIN to derive from, so the challenge block is both key and IV.
  check_commands({
      {"VerifyPin user PIN of application 1",
       [&] { return B::VerifyPin(kChallenge.data(), 1, 1, pin6.c_str()); },
       "80 18 00 01 00 00 12 0001" + hex(cryptogram(verify_key(pin6), challenge8))},
      {"VerifyPin hashes all 20 characters",
       [&] { return B::VerifyPin(kChallenge.data(), 0, 1, pin20.c_str()); },
       "80 18 00 00 00 00 12 0001" + hex(cryptogram(verify_key(pin20), challenge8))},
      {"VerifyPin hashes at most 32 characters",
       [&] { return B::VerifyPin(kChallenge.data(), 0, 1, pin40.c_str()); },
       "80 18 00 00 00 00 12 0001" + hex(cryptogram(verify_key(pin40.substr(0, 32)), challenge8))},
      {"ChangePin keys on the first 16 characters of the old PIN",
       [&] { return B::ChangePin(kChallenge.data(), 1, 0x0102, pin20.c_str(), new6.c_str()); },
       "84 16 00 01 00 00 16 0102" + pin_data(change_key(pin20), new6)},
      {"ChangePin with a 14-character PIN",
       [&] { return B::ChangePin(kChallenge.data(), 0, 1, pin6.c_str(), new14.c_str()); },
       "84 16 00 00 00 00 26 0001" + pin_data(change_key(pin6), new14)},
      {"UnblockPin",
       [&] { return B::UnblockPin(kChallenge.data(), 1, pin6.c_str(), new6.c_str()); },
       "84 1A 00 00 00 00 16 0001" + pin_data(change_key(pin6), new6)},
      {"ReloadPin keys on the challenge block",
       [&] { return B::ReloadPin(kChallenge.data(), 3, new6.c_str()); },
       "C4 34 00 00 00 00 16 0003" + pin_data(kChallenge, new6)},
  });
}

TEST(DevPinBuilder, PinTextLimits) {
  const std::string old_pin = "123456";
  // A new PIN of 109 characters gives 2 + 109 + 1 = 112 bytes, exactly seven blocks, and 118 bytes
  // of data. One more character needs an eighth block, and 2 + 128 + 4 = 134 exceeds the 128-byte
  // buffer.
  const std::string fits(109, 'x'), too_long(110, 'x'), over64(70, 'y');
  // ChangePin refuses a text that is too long, whereas UnblockPin and ReloadPin cut it to 64
  // characters, which gives 80 cipher bytes and 86 bytes of data. A null challenge is refused by
  // all four commands, but a null PIN in VerifyPin counts as empty, and its key is then the hash
  // of 16 zero bytes.
  check_commands({
      {"ChangePin with the longest new PIN that fits",
       [&] { return B::ChangePin(kChallenge.data(), 1, 1, old_pin.c_str(), fits.c_str()); },
       "84 16 00 01" + lc3(2 + 112 + 4) + "0001" + hex(cryptogram(change_key(old_pin),
                                                                   bytes_of(fits))) +
           hex(mac4(change_key(old_pin), kChallenge, bytes_of(fits)))},
      {"ChangePin with a new PIN beyond the work buffer",
       [&] { return B::ChangePin(kChallenge.data(), 1, 1, old_pin.c_str(), too_long.c_str()); },
       "refused"},
      {"UnblockPin cuts the new PIN to 64 characters",
       [&] { return B::UnblockPin(kChallenge.data(), 1, old_pin.c_str(), over64.c_str()); },
       "84 1A 00 00" + lc3(2 + 80 + 4) + "0001" +
           hex(cryptogram(change_key(old_pin), bytes_of(over64.substr(0, 64)))) +
           hex(mac4(change_key(old_pin), kChallenge, bytes_of(over64.substr(0, 64))))},
      {"ReloadPin cuts the PIN to 64 characters",
       [&] { return B::ReloadPin(kChallenge.data(), 1, over64.c_str()); },
       "C4 34 00 00" + lc3(2 + 80 + 4) + "0001" +
           hex(cryptogram(kChallenge, bytes_of(over64.substr(0, 64)))) +
           hex(mac4(kChallenge, kChallenge, bytes_of(over64.substr(0, 64))))},
      {"VerifyPin without a challenge", [] { return B::VerifyPin(nullptr, 1, 1, "1"); }, "refused"},
      {"ChangePin without a challenge", [] { return B::ChangePin(nullptr, 1, 1, "1", "2"); },
       "refused"},
      {"UnblockPin without a challenge", [] { return B::UnblockPin(nullptr, 1, "1", "2"); },
       "refused"},
      {"ReloadPin without a challenge", [] { return B::ReloadPin(nullptr, 1, "1"); }, "refused"},
      {"VerifyPin with no PIN text",
       [&] { return B::VerifyPin(kChallenge.data(), 1, 1, nullptr); },
       "80 18 00 01 00 00 12 0001" +
           hex(cryptogram(verify_key(""), std::vector<BYTE>(kChallenge.begin(),
                                                            kChallenge.begin() + 8)))},
  });
}

TEST(DevPinBuilder, CommandNames) {
  // The command is a temporary that lives until the end of the statement, so the name is compared
  // while its object still exists. The comparison is case-sensitive: the suffixes _MS and _ms
  // differ.
  EXPECT_STREQ(B::VerifyPin_MS(1, 1, text_bytes("1"), 1)->name(), "VerifyPin_MS");
  EXPECT_STREQ(B::ChangePin_ms(1, 1, text_bytes("1"), 1, text_bytes("2"), 1)->name(),
               "ChangePin_ms");
  EXPECT_STREQ(B::GetDevInfo()->name(), "GetDevInfo");
}

}  // namespace
