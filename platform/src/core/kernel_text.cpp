/*
 * Converts text between UTF-16, UTF-8 and the ANSI code page, and copies results into caller
 * buffers. ANSI conversions pass through UTF-16, except for pure ASCII, which returns early. Lone
 * surrogates and broken UTF-8 sequences become U+FFFD instead of failing the call.
 */
#include "kernel_text.h"

#include <cstring>

#include "platform/codepage.h"

namespace platform {
namespace text {
namespace {

// Expects a code point that is not a surrogate; Utf16ToUtf8 replaces those beforehand. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string Utf16ToUtf8(const char16_t* text) { return text ? Utf16ToUtf8(std::u16string(text)) : std::string(); }

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    char32_t cp;
    size_t extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of the
    // text fails here, before any read past it.
    bool ok = i + extra < text.size();
    for (size_t k = 1; ok && k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) {
      out += u'\uFFFD';
      // Skips just the lead byte, so what follows a broken sequence is still decoded: E2 41 gives
      // U+FFFD and then 'A'.
      ++i;
      continue;
    }
    i += extra + 1;
    if (cp >= 0x10000) {
      // The reverse of the pairing above: 0x1F600 leaves 0xF600, whose upper bits 0x3D and lower
      // bits 0x200 give D83D DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string AnsiToUtf8(const char* text) {
  if (!text) return std::string();
  std::string s(text);
  if (IsAscii(s)) return s;
  return Utf16ToUtf8(MultiByteToWide(CP_ACP, s));
}

std::string Utf8ToAnsi(const std::string& text) {
  if (IsAscii(text)) return text;
  return WideToMultiByte(CP_ACP, Utf8ToUtf16(text));
}

DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size) {
  // The terminator needs a unit too: "abc" with size 3 returns 4 and leaves the buffer untouched,
  // while size 4 copies and returns 3.
  if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return static_cast<DWORD>(text.size());
}

DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size) {
  if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  // size and the result count UTF-16 units, but memcpy counts bytes.
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = u'\0';
  return static_cast<DWORD>(text.size());
}

}  // namespace text
}  // namespace platform
