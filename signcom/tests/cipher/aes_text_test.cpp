/*
 * Checks the AES and Base64 text functions against the openssl command line in both directions,
 * then pins down their edge cases: padding, short keys, damaged data and foreign characters. The
 * openssl runs use the key and IV in force in this process, so they follow whatever
 * CurrentSealServiceKeys returns. A last test checks the shape rules for the seal service's keys
 * and serial number.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signcom/cipher/AesText.h"
#include "signcom/cipher/Base64Text.h"
#include "signcom/cipher/SealServiceKeys.h"
#include "signcom/tests/helpers/Command.h"
#include "signcom/tests/helpers/LogCapture.h"

namespace {

using signcom::AesDecryptBase64;
using signcom::AesEncryptBase64;
using signcom::AesEncryptWithKey;
using signcom::Base64Decode;
using signcom::Base64Encode;

// The loop variable is unsigned so that a byte such as 0xD5 prints as "d5"; a negative char would
// be widened to "ffffffd5" and cut to "ff". The buffer holds two digits and the terminating zero.
std::string Hex(const std::string& bytes) {
  std::string hex;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

// openssl enc over input, with the service's IV and the given key; options such as "-d".
std::string OpensslAes(const std::string& input, const std::string& key, const std::string& options) {
  // openssl takes key and IV as hex, and -A keeps the Base64 on one line, the form
  // AesEncryptBase64 is compared with.
  return signcom_test::CommandOutputOverFile("openssl enc -aes-128-cbc " + options + " -K " + Hex(key) + " -iv " +
                                                 Hex(signcom::CurrentSealServiceKeys().aesIv) + " -base64 -A -in",
                                             input);
}

// Covers no data, less than a block, exactly one block of 16 bytes, bytes outside ASCII, and
// several blocks.
const std::vector<std::string> kTexts = {"", "a", "0123456789abcdef", "{\"appId\":\"001\",\"name\":\"\xD5\xC5\xC8\xFD\"}",
                                         std::string(100, 'z')};

TEST(AesTextTest, OpensslDecryptsWhatWeEncrypt) {
  std::string key = signcom::CurrentSealServiceKeys().aesKey;
  for (const std::string& text : kTexts) {
    EXPECT_EQ(OpensslAes(AesEncryptBase64(text), key, "-d"), text);
    // The key passed in has 19 characters and openssl gets the first 16, which shows that the rest
    // is ignored.
    EXPECT_EQ(OpensslAes(AesEncryptWithKey(text, "Zz9-other-key-16xyz"), "Zz9-other-key-16", "-d"), text);
  }
}

TEST(AesTextTest, WeDecryptWhatOpensslEncrypts) {
  std::string key = signcom::CurrentSealServiceKeys().aesKey;
  for (const std::string& text : kTexts) {
    std::string base64 = OpensslAes(text, key, "-e");
    // Equality can be expected because key, IV and padding are fixed, so the same text encrypts to
    // the same bytes.
    EXPECT_EQ(base64, AesEncryptBase64(text));
    EXPECT_EQ(AesDecryptBase64(base64), text);
  }
}

TEST(AesTextTest, PaddedLengths) {
  std::string empty = AesEncryptBase64("");
  // Empty text is padded to one block: 16 bytes make 24 Base64 characters, the last two of them
  // "=".
  EXPECT_EQ(empty.size(), 24u);
  EXPECT_EQ(empty.substr(22), "==");
  // A full block gets a whole block of padding: 16 bytes become 32, which is 44 Base64 characters.
  EXPECT_EQ(Base64Decode(AesEncryptBase64("0123456789abcdef")).size(), 32u);
  EXPECT_EQ(AesEncryptBase64("0123456789abcdef").size(), 44u);
}

TEST(AesTextTest, BadInputsGiveEmptyTextsAndLogLines) {
  signcom_test::LogCapture log;
  EXPECT_EQ(AesEncryptWithKey("text", "short-key"), "");
  // Wrong padding: a block whose plain last byte is 5 but whose tail differs.
  std::string forged = AesEncryptBase64("0123456789ab\x05\x05\x04\x05");
  // The text is exactly 16 bytes, so its padding sits in a second block. Keeping the first block
  // alone makes the text's own tail stand as padding: the last byte claims five bytes, but the one
  // before it is 4.
  std::string first = Base64Encode(reinterpret_cast<const unsigned char*>(Base64Decode(forged).data()), 16);
  EXPECT_EQ(AesDecryptBase64(first), "");
  // The empty text is all padding: empty, without a message.
  EXPECT_EQ(AesDecryptBase64(AesEncryptBase64("")), "");
  EXPECT_EQ(AesDecryptBase64(""), "");
  std::vector<std::string> messages = log.Messages();
  // One message for the short key and one for the wrong padding; the two empty results after them
  // log nothing.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "AesEncryptWithKey key length 9 is below 16");
  EXPECT_EQ(messages[1], "\xC8\xA5\xCC\xEE\xB3\xE4\xCA\xA7\xB0\xDC\xA3\xA1\xBD\xE2\xC3\xDC\xB3\xF6\xB4\xED\xA3\xA1\xA3\xA1");
}

TEST(AesTextTest, DataNotInWholeBlocksIsOnlyUnpadded) {
  // 5 bytes "abc\x02\x02" decode to themselves and lose their padding undecrypted.
  std::string raw = "abc\x02\x02";
  EXPECT_EQ(AesDecryptBase64(Base64Encode(reinterpret_cast<const unsigned char*>(raw.data()), raw.size())), "abc");
  // A last byte of 0x80 or above, or above the length, removes nothing.
  std::string high = "abc\x90";
  EXPECT_EQ(AesDecryptBase64(Base64Encode(reinterpret_cast<const unsigned char*>(high.data()), high.size())), high);
  std::string big = "ab\x09";
  // The last byte claims 9 bytes of padding where the data has 3, so nothing is removed.
  EXPECT_EQ(AesDecryptBase64(Base64Encode(reinterpret_cast<const unsigned char*>(big.data()), big.size())), big);
}

TEST(Base64TextTest, DecodingStopsAtTheFirstForeignCharacter) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"YWJj\nZGVm", "abc"},  // a line break ends it
      {"YWJjZA==", "abcd"},
      {"YWJjZGU=", "abcde"},
      {"YWJjZ", "abc"},       // a single leftover character gives nothing
      {"YW=Jj", "a"},
      {"", ""},
      {"*YWJj", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
  EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>("abcde"), 5), "YWJjZGU=");
  EXPECT_EQ(Base64Encode(nullptr, 0), "");
}

TEST(SealServiceKeysTest, ShapesOfTheValues) {
  signcom::SealServiceKeys keys = signcom::DefaultSealServiceKeys();
  EXPECT_TRUE(signcom::IsSealKeyShape(keys.aesKey));
  EXPECT_TRUE(signcom::IsSealKeyShape(keys.aesIv));
  EXPECT_TRUE(signcom::IsSealKeyShape(keys.requestKey));
  EXPECT_TRUE(signcom::IsSerialNumShape(keys.serialNum));
  // In turn: a letter in the place of the fourteenth digit, a lower-case letter, one letter too
  // few, one too many.
  for (const char* bad : {"2024050609301SBCD", "20240506093015SbC", "20240506093015SB", "20240506093015SBCX"})
    EXPECT_FALSE(signcom::IsSerialNumShape(bad)) << bad;
  EXPECT_FALSE(signcom::IsSealKeyShape("15-bytes-key-ab"));
}

}  // namespace
