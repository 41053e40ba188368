/*
 * Checks text splitting, conversion between GBK, UTF-8 and UTF-16, the program folder and Base64.
 * Most results are compared with fixed bytes; Base64 output is compared with the openssl command
 * line, so that encoder and decoder cannot agree on a shared mistake. The tests keep no common
 * state and can run in any order.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "signcom/tests/helpers/Command.h"
#include "signcom/text/TextUtil.h"

namespace {

using signcom::SplitText;

// Each character in the delimiter set splits on its own. A delimiter at the end adds no further
// piece, so "a,,b," gives a, an empty piece and b, while "," gives one empty piece and an empty
// text gives none.
TEST(SplitTextTest, PiecesAtEveryDelimiter) {
  struct Case {
    const char* text;
    const char* delimiters;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a", ",", {"a"}},
      {",", ",", {""}},
      {"", ",", {}},
      {"a,,b,", ",", {"a", "", "b"}},
      {",a", ",", {"", "a"}},
      {"a;b|c", ";|", {"a", "b", "c"}},
      {"\xC4\xE3,\xBA\xC3", ",", {"\xC4\xE3", "\xBA\xC3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitText(c.text, c.delimiters), c.pieces) << c.text;
}

TEST(CodePageTest, ConversionsToAndFromGbk) {
  EXPECT_EQ(signcom::AnsiToWide("\xD6\xD0\xCE\xC4 abc"), u"中文 abc");
  // Conversion stops at the first zero byte, even though the string is 5 bytes long.
  EXPECT_EQ(signcom::AnsiToWide(std::string("ab\0cd", 5)), u"ab");
  EXPECT_EQ(signcom::AnsiToWide(""), u"");
  EXPECT_EQ(signcom::Utf8ToAnsi("\xE4\xB8\xAD\xE6\x96\x87"), "\xD6\xD0\xCE\xC4");
  // A character GBK lacks becomes the default character.
  EXPECT_EQ(signcom::Utf8ToAnsi("a\xE0\xB8\x81" "b"), "a?b");  // Thai
  // A null pointer is accepted and counts as empty text.
  EXPECT_EQ(signcom::Utf8ToAnsi(nullptr), "");
}

TEST(CodePageTest, CopyWideText) {
  EXPECT_EQ(signcom::CopyWideText(u""), nullptr);
  // The caller owns the copy, which is an array and needs delete[]; an empty text gives null
  // instead of an empty copy.
  std::unique_ptr<char16_t[]> copy(signcom::CopyWideText(u"ab中"));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::u16string(copy.get()), u"ab中");
  EXPECT_EQ(copy[3], u'\0');
}

TEST(ProgramDirTest, ModuleFolderWithTrailingSlash) {
  std::string dir = signcom::GetProgramDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(dir, platform::ExecutableDirectory() + "/");
}

std::string OpensslBase64(const std::string& bytes) {
  return signcom_test::CommandOutputOverFile("openssl base64 -A -in", bytes);
}

TEST(Base64TextTest, AgreesWithOpenssl) {
  // All 256 byte values, zero included, go through both directions.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (const std::string& bytes : {std::string("a"), std::string("ab"), std::string("abc"), std::string("\0\xff\x10", 3), all}) {
    std::string text;
    ASSERT_TRUE(signcom::BytesToBase64Text(text, bytes));
    EXPECT_EQ(text, OpensslBase64(bytes));
    // The preset text shows that decoding replaces the output instead of adding to it.
    std::string back = "untouched";
    ASSERT_TRUE(signcom::Base64TextToBytes(back, text));
    EXPECT_EQ(back, bytes);
  }
}

TEST(Base64TextTest, EmptyInputsAnswerFalseAndLeaveTheOutput) {
  std::string out = "kept";
  EXPECT_FALSE(signcom::BytesToBase64Text(out, ""));
  EXPECT_FALSE(signcom::Base64TextToBytes(out, ""));
  EXPECT_EQ(out, "kept");
  // The codec skips characters outside the alphabet, line breaks and padding included.
  ASSERT_TRUE(signcom::Base64TextToBytes(out, "YWJj\r\nZA=="));
  EXPECT_EQ(out, "abcd");
  // False stands for empty input, not for an empty result: padding alone decodes successfully to
  // nothing and clears the output.
  ASSERT_TRUE(signcom::Base64TextToBytes(out, "==="));
  EXPECT_EQ(out, "");
}

}  // namespace
