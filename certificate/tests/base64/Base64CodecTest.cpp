/*
 * Checks the Base64 codec in both directions: known vectors, separators, line breaks, padding
 * flags and refused arguments. The Encode and Decode helpers make a new codec for each call and
 * copy its result into a std::string before that codec is destroyed. They turn a null result into
 * the text "<null>", so a refusal shows up as an ordinary mismatch. Tests that examine the
 * returned pointer, or the length after a refusal, call the codec directly.
 */
#include "certificate/base64/Base64Codec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string Encode(const std::string& bytes, DWORD flags, DWORD lineLength = 64) {
  CBase64Codec codec;
  const WCHAR* text = codec.Encode(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()),
                                   flags, lineLength);
  if (!text) return "<null>";
  std::u16string wide(text);
  return std::string(wide.begin(), wide.end());
}

std::string Decode(const std::string& text) {
  CBase64Codec codec;
  // Starts at a length no test expects, so a Decode that left it unset would not pass unnoticed.
  DWORD length = 0xFFFF;
  std::u16string wide = Wide(text);
  const BYTE* bytes = codec.Decode(wide.c_str(), &length);
  if (!bytes) return "<null>";
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

struct Vector {
  const char* bytes;
  const char* padded;
  const char* unpadded;
};

// RFC 4648 section 10.
const Vector kVectors[] = {
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
};

TEST(Base64Codec, Rfc4648VectorsBothWays) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.bytes);
    EXPECT_EQ(Encode(v.bytes, 0), v.padded);
    EXPECT_EQ(Encode(v.bytes, BASE64_NO_PADDING), v.unpadded);
    EXPECT_EQ(Decode(v.padded), v.bytes);
    EXPECT_EQ(Decode(v.unpadded), v.bytes);
  }
}

TEST(Base64Codec, DecodeSkipsSeparatorsAndPaddingWithoutEndingGroups) {
  EXPECT_EQ(Decode("Zm9v\r\nYmFy"), "foobar");
  EXPECT_EQ(Decode(" Zm 9v Ym Fy "), "foobar");
  // "=" ends nothing: what follows goes on filling the group.
  EXPECT_EQ(Decode("Zg==Zm8="), Decode("ZgZm8"));
  // Z, g, Z, m are 25, 32, 25, 38, whose 24 bits regroup as 66 06 66; the last 8 adds six bits,
  // too few for a byte. The literal is split because "\x06f" would read as one escape.
  EXPECT_EQ(Decode("Zg==Zm8="), std::string("f\x06" "f", 3));
  // Characters outside the alphabet are skipped.
  EXPECT_EQ(Decode("Z*m-9_v"), "foo");
}

TEST(Base64Codec, SingleValidCharacterGivesNoByteButAResult) {
  CBase64Codec codec;
  DWORD length = 77;
  const BYTE* bytes = codec.Decode(u"Q", &length);
  EXPECT_NE(bytes, nullptr);
  EXPECT_EQ(length, 0u);
}

TEST(Base64Codec, NullAndEmptyInputGiveNull) {
  CBase64Codec codec;
  DWORD length = 5;
  BYTE byte = 1;
  EXPECT_EQ(codec.Encode(nullptr, 3, 0, 64), nullptr);
  EXPECT_EQ(codec.Encode(&byte, 0, 0, 64), nullptr);
  EXPECT_EQ(codec.Encode(&byte, 1, 0, 0), nullptr);
  // 63 is not a whole number of four-character groups; it is refused even though flags 0 asks for
  // no breaks.
  EXPECT_EQ(codec.Encode(&byte, 1, 0, 63), nullptr);
  EXPECT_EQ(codec.Decode(u"", &length), nullptr);
  EXPECT_EQ(codec.Decode(nullptr, &length), nullptr);
  EXPECT_EQ(codec.Decode(u"Zm9v", nullptr), nullptr);
  EXPECT_EQ(length, 5u);
}

TEST(Base64Codec, LineBreaks) {
  std::string bytes48(48, '\x5A');
  std::string text = Encode(bytes48, BASE64_LINE_BREAKS, 64);
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(text.find('\r'), std::string::npos);

  std::string text49 = Encode(bytes48 + "\x01", BASE64_LINE_BREAKS, 64);
  ASSERT_EQ(text49.size(), 64u + 2 + 4);
  EXPECT_EQ(text49.substr(64, 2), "\r\n");
  EXPECT_EQ(text49.substr(66), "AQ==");

  // Short lines; the text never ends with CR LF.
  EXPECT_EQ(Encode("foobar", BASE64_LINE_BREAKS, 4), "Zm9v\r\nYmFy");
  EXPECT_EQ(Encode("fooba", BASE64_LINE_BREAKS | BASE64_NO_PADDING, 4), "Zm9v\r\nYmE");
}

TEST(Base64Codec, RoundTripWithEveryFlag) {
  std::string bytes;
  // 7 and 256 share no factor, so the first 256 steps produce each byte value once.
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 7));
  for (DWORD flags = 0; flags < 4; ++flags) {
    for (size_t n : {1u, 2u, 3u, 47u, 48u, 49u, 300u}) {
      std::string part = bytes.substr(0, n);
      EXPECT_EQ(Decode(Encode(part, flags, 8)), part) << "flags " << flags << " length " << n;
    }
  }
}

TEST(Base64Codec, FailedCallKeepsThePreviousResult) {
  CBase64Codec codec;
  const BYTE data[] = {'f', 'o', 'o'};
  const WCHAR* first = codec.Encode(data, 3, 0, 64);
  ASSERT_NE(first, nullptr);
  // The refused call must leave alone the buffer that first still points into.
  EXPECT_EQ(codec.Encode(nullptr, 0, 0, 64), nullptr);
  EXPECT_EQ(std::u16string(first), u"Zm9v");
}

}  // namespace
