/*
 * Checks conversion between code page 936, UTF-8 and UTF-16, with the rules for bytes and
 * characters that have no counterpart. Two helpers size and convert a string in two calls, and the
 * tables of cases run through them. Strict flags, buffer sizes and bad arguments are tested on the
 * API functions directly, together with the error code each failure leaves. The last test covers
 * the string helpers and upper-casing of single UTF-16 units.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/lasterror.h"

namespace {

// The same two characters in three encodings: 4 bytes in code page 936, 6 bytes in UTF-8, 2 units
// in UTF-16. The sizes expected further down derive from these lengths.
const std::string kZhongwenGbk = "\xD6\xD0\xCE\xC4";
const std::string kZhongwenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
const std::u16string kZhongwenWide = u"\u4E2D\u6587";

// The first call has no output buffer and returns the size needed; the second must write exactly
// that many units. Lengths are passed explicitly, so no terminator is counted. When the first call
// returns 0, for empty input or an error, the result is an empty string.
std::u16string ToWide(UINT cp, const std::string& in, DWORD flags = 0) {
  int n = MultiByteToWideChar(cp, flags, in.data(), static_cast<int>(in.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  if (n > 0) {
    EXPECT_EQ(n, MultiByteToWideChar(cp, flags, in.data(), static_cast<int>(in.size()), &out[0], n));
  }
  return out;
}

// Works in the same two steps as ToWide. defaultChar and used go to both calls and must stay null
// for UTF-8, which refuses them.
std::string ToNarrow(UINT cp, const std::u16string& in, LPCSTR defaultChar = nullptr, BOOL* used = nullptr) {
  int n = WideCharToMultiByte(cp, 0, in.data(), static_cast<int>(in.size()), nullptr, 0, defaultChar, used);
  std::string out(static_cast<size_t>(n), '\0');
  if (n > 0) {
    EXPECT_EQ(n, WideCharToMultiByte(cp, 0, in.data(), static_cast<int>(in.size()), &out[0], n, defaultChar, used));
  }
  return out;
}

TEST(CodePage, ChineseSurvivesGbkWideUtf8Gbk) {
  std::u16string wide = ToWide(CP_ACP, kZhongwenGbk);
  EXPECT_EQ(kZhongwenWide, wide);
  std::string utf8 = ToNarrow(CP_UTF8, wide);
  EXPECT_EQ(kZhongwenUtf8, utf8);
  std::u16string back = ToWide(CP_UTF8, utf8);
  EXPECT_EQ(kZhongwenWide, back);
  // Decoding went through CP_ACP and encoding goes through CP_936. They agree because the active
  // code page is 936, as the next check states.
  EXPECT_EQ(kZhongwenGbk, ToNarrow(CP_936, back));
  EXPECT_EQ(936u, GetACP());
}

struct DecodeCase {
  const char* name;
  UINT cp;
  std::string in;
  std::u16string out;   // without flags
  bool invalid;         // MB_ERR_INVALID_CHARS fails with ERROR_NO_UNICODE_TRANSLATION
};

TEST(CodePage, DecodeTable) {
  // A bad pair costs just its lead byte: in 81 30 7A, 0x81 becomes "?" and 0x30 is read again as
  // "0". In UTF-8, the overlong, surrogate and too-high sequences give one U+FFFD per byte, while
  // a sequence cut short at the end, E2 82, gives a single one. The private use rows count as
  // valid.
  const DecodeCase cases[] = {
      {"ascii", CP_ACP, "abc", u"abc", false},
      {"euro single byte", CP_ACP, "\x80", u"\u20AC", false},
      {"0xFF private use", CP_ACP, "\xFF", u"\uF8F5", false},
      {"user-defined area", CP_ACP, "\xAA\xA1", u"\uE000", false},
      {"lone lead byte at end", CP_ACP, "a\x81", u"a?", true},
      {"lead byte with bad trail", CP_ACP, "\x81\x30z", u"?0z", true},
      {"utf8 four-byte", CP_UTF8, "\xF0\x9F\x98\x80", u"\U0001F600", false},
      {"utf8 overlong", CP_UTF8, "\xC0\xAF", u"\uFFFD\uFFFD", true},
      {"utf8 encoded surrogate", CP_UTF8, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", true},
      {"utf8 truncated", CP_UTF8, "a\xE2\x82", u"a\uFFFD", true},
      {"utf8 above U+10FFFF", CP_UTF8, "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", true},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.out, ToWide(c.cp, c.in));
    SetLastError(0);
    WCHAR buf[16];
    // The strict flag must not change valid input, so the length equals that of the lenient
    // result. Sixteen units are more than any row needs, which rules out a size error.
    int r = MultiByteToWideChar(c.cp, MB_ERR_INVALID_CHARS, c.in.data(), static_cast<int>(c.in.size()), buf, 16);
    if (c.invalid) {
      EXPECT_EQ(0, r);
      EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), GetLastError());
    } else {
      EXPECT_EQ(static_cast<int>(c.out.size()), r);
    }
  }
}

struct EncodeCase {
  const char* name;
  UINT cp;
  std::u16string in;
  // Null selects the code page's own replacement, "?". A replacement may also be two bytes long.
  const char* defaultChar;
  std::string out;
  bool usedDefault;
};

TEST(CodePage, EncodeTable) {
  // Units are converted one at a time, so a surrogate pair gives two replacements. The split
  // literal before "b" is needed because b is a hex digit and would otherwise be taken into the
  // \xD0 escape.
  const EncodeCase cases[] = {
      {"mapped", CP_ACP, u"a\u4E2Db", nullptr, "a\xD6\xD0" "b", false},
      {"thai letter unmappable", CP_ACP, u"a\u0E01b", nullptr, "a?b", true},
      {"caller's default char", CP_ACP, u"a\u0E01b", "*", "a*b", true},
      {"double-byte default char", CP_ACP, u"\u0E01", "\xA1\xF5", "\xA1\xF5", true},
      {"surrogate pair is two units", CP_ACP, u"\U0001F600", nullptr, "??", true},
      {"euro", CP_ACP, u"\u20AC", nullptr, "\x80", false},
      {"user-defined area", CP_ACP, u"\uE000", nullptr, "\xAA\xA1", false},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // 7 is neither TRUE nor FALSE, so a conversion that never sets the flag fails the check, also
    // in rows that expect FALSE.
    BOOL used = 7;
    EXPECT_EQ(c.out, ToNarrow(c.cp, c.in, c.defaultChar, &used));
    EXPECT_EQ(c.usedDefault ? TRUE : FALSE, used);
  }
  // UTF-8: a lone surrogate becomes U+FFFD, or fails with WC_ERR_INVALID_CHARS.
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  EXPECT_EQ("a\xEF\xBF\xBD" "b", ToNarrow(CP_UTF8, std::u16string(lone, 3)));
  char buf[16];
  SetLastError(0);
  EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 3, buf, 16, nullptr, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), GetLastError());
}

TEST(CodePage, SizesAndShortBuffers) {
  // -1 counts the terminator, in both directions.
  EXPECT_EQ(3, MultiByteToWideChar(CP_ACP, 0, kZhongwenGbk.c_str(), -1, nullptr, 0));
  // Four bytes for the two characters and one for the terminator; in UTF-8 below, six and one.
  EXPECT_EQ(5, WideCharToMultiByte(CP_ACP, 0, kZhongwenWide.c_str(), -1, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(7, WideCharToMultiByte(CP_UTF8, 0, kZhongwenWide.c_str(), -1, nullptr, 0, nullptr, nullptr));
  WCHAR wide[3];
  ASSERT_EQ(3, MultiByteToWideChar(CP_ACP, 0, kZhongwenGbk.c_str(), -1, wide, 3));
  EXPECT_EQ(u'\0', wide[2]);
  // An explicit length carries no terminator.
  EXPECT_EQ(2, MultiByteToWideChar(CP_ACP, 0, kZhongwenGbk.data(), 4, nullptr, 0));

  SetLastError(0);
  // Three units are needed and two are offered. The call fails with 0 and does not report a
  // shortened result.
  EXPECT_EQ(0, MultiByteToWideChar(CP_ACP, 0, kZhongwenGbk.c_str(), -1, wide, 2));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  char narrow[4];
  SetLastError(0);
  // The four bytes of text would fit, but the terminator is part of the count and makes it five.
  EXPECT_EQ(0, WideCharToMultiByte(CP_ACP, 0, kZhongwenWide.c_str(), -1, narrow, 4, nullptr, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
}

struct ArgumentCase {
  const char* name;
  // Holding the call as a function delays it until the loop has cleared the last error; made while
  // the table is built, its error code would be lost.
  std::function<int()> call;
  DWORD error;
};

TEST(CodePage, BadArguments) {
  WCHAR w[8];
  char n[8];
  BOOL used;
  // Two kinds of refusal are kept apart. Bad pointers, lengths and code pages give
  // ERROR_INVALID_PARAMETER, as do a default character or used flag with UTF-8. A flag that does
  // not suit the code page gives ERROR_INVALID_FLAGS.
  const ArgumentCase cases[] = {
      {"zero input length", [&] { return MultiByteToWideChar(CP_ACP, 0, "a", 0, w, 8); }, ERROR_INVALID_PARAMETER},
      {"null input", [&] { return MultiByteToWideChar(CP_ACP, 0, nullptr, 1, w, 8); }, ERROR_INVALID_PARAMETER},
      {"length below -1", [&] { return MultiByteToWideChar(CP_ACP, 0, "a", -2, w, 8); }, ERROR_INVALID_PARAMETER},
      {"null output with size", [&] { return MultiByteToWideChar(CP_ACP, 0, "a", 1, nullptr, 8); },
       ERROR_INVALID_PARAMETER},
      {"unknown code page", [&] { return MultiByteToWideChar(12345, 0, "a", 1, w, 8); }, ERROR_INVALID_PARAMETER},
      {"utf8 with composite flag", [&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, w, 8); },
       ERROR_INVALID_FLAGS},
      {"utf8 with default char", [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, n, 8, "?", nullptr); },
       ERROR_INVALID_PARAMETER},
      {"utf8 with used flag", [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, n, 8, nullptr, &used); },
       ERROR_INVALID_PARAMETER},
      {"gbk with invalid-chars flag",
       [&] { return WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, u"a", 1, n, 8, nullptr, nullptr); },
       ERROR_INVALID_FLAGS},
      {"utf8 with best-fit flag",
       [&] { return WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, u"a", 1, n, 8, nullptr, nullptr); },
       ERROR_INVALID_FLAGS},
      {"negative output size", [&] { return WideCharToMultiByte(CP_ACP, 0, u"a", 1, n, -1, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a row could pass on the code left by the row before it, since many expect the
    // same one.
    SetLastError(0);
    EXPECT_EQ(0, c.call());
    EXPECT_EQ(c.error, GetLastError());
  }
}

TEST(CodePage, StringHelpersAndCaseFolding) {
  EXPECT_EQ(kZhongwenWide, platform::MultiByteToWide(CP_ACP, kZhongwenGbk));
  EXPECT_EQ(kZhongwenUtf8, platform::WideToMultiByte(CP_UTF8, kZhongwenWide));
  EXPECT_EQ("?", platform::WideToMultiByte(CP_ACP, u"\u0E01"));
  // The API function refuses a zero length, so the helper has to turn empty input into an empty
  // result.
  EXPECT_EQ(u"", platform::MultiByteToWide(CP_ACP, ""));
  EXPECT_EQ(u'A', platform::UpcaseUnit(u'a'));
  // Case mapping reaches beyond ASCII, to accented Latin and Cyrillic letters. A character without
  // case comes back unchanged.
  EXPECT_EQ(u'\u00C9', platform::UpcaseUnit(u'\u00E9'));
  EXPECT_EQ(u'\u0416', platform::UpcaseUnit(u'\u0436'));
  EXPECT_EQ(u'\u4E2D', platform::UpcaseUnit(u'\u4E2D'));
}

}  // namespace
