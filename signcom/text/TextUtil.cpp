/*
 * Converts text between the ANSI code page, UTF-16, UTF-8 and Base64, mostly by way of UTF-16, and
 * cuts and splits paths and lists. The functions share no state and need no order of calls.
 * AnsiToWide and WideToAnsi stop at the first zero character, while decoded Base64 bytes keep
 * their whole length, zeros included.
 */
#include "signcom/text/TextUtil.h"

#include <cstdint>

#include "certificate/base64/Base64Codec.h"
#include "platform/codepage.h"
#include "platform/module.h"
#include "platform/paths.h"

namespace signcom {

namespace {

template <typename Text>
Text UpToZero(Text text) {
  size_t zero = text.find(typename Text::value_type(0));
  if (zero != Text::npos) text.resize(zero);
  return text;
}

}  // namespace

std::u16string AnsiToWide(const std::string& text) {
  return UpToZero(platform::MultiByteToWide(CP_ACP, text));
}

std::string WideToAnsi(const std::u16string& text) { return UpToZero(platform::WideToMultiByte(CP_ACP, text)); }

std::string Utf8ToAnsi(const char* text) {
  if (!text) return std::string();
  return WideToAnsi(platform::MultiByteToWide(CP_UTF8, text));
}

char16_t* CopyWideText(const std::u16string& text) {
  if (text.empty()) return nullptr;
  // One element more than the text, because std::u16string::copy writes no terminator.
  auto* copy = new char16_t[text.size() + 1];
  text.copy(copy, text.size());
  copy[text.size()] = u'\0';
  return copy;
}

bool Base64TextToBytes(std::string& out, const std::string& text) {
  if (text.empty()) return false;
  std::u16string wide = AnsiToWide(text);
  CBase64Codec codec;
  DWORD length = 0;
  const BYTE* bytes = codec.Decode(wide.c_str(), &length);
  // A null result empties out and still counts as true, so callers must look at out itself.
  out.assign(reinterpret_cast<const char*>(bytes), bytes ? length : 0);
  return true;
}

bool BytesToBase64Text(std::string& out, const std::string& bytes) {
  // The codec takes a DWORD length, so a larger size is refused before the cast could shorten it.
  if (bytes.empty() || bytes.size() > UINT32_MAX) return false;
  CBase64Codec codec;
  const WCHAR* text =
      codec.Encode(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0, 64);
  if (!text) return false;
  out = WideToAnsi(text);
  return true;
}

std::string HostPathOfAnsi(const std::string& path) {
  return platform::HostPath(platform::WideToMultiByte(CP_UTF8, platform::MultiByteToWide(CP_ACP, path)));
}

std::string GetProgramDir() {
  WCHAR path[MAX_PATH + 1] = {};
  // A failed call gives length 0; file is then empty and so is the returned folder.
  DWORD length = GetModuleFileNameW(platform::CurrentModule(), path, MAX_PATH);
  // Cut in UTF-16: a GBK trail byte may be a backslash.
  std::u16string file(path, length);
  size_t cut = file.find_last_of(u"\\/");
  // The separator is kept, so a file name can be appended directly.
  return cut == std::u16string::npos ? std::string() : WideToAnsi(file.substr(0, cut + 1));
}

std::vector<std::string> SplitText(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> pieces;
  std::string piece;
  // Splitting "a,,b," at "," gives "a", "" and "b": inner empty pieces stay, and an empty text
  // gives no pieces at all.
  for (char c : text) {
    if (delimiters.find(c) != std::string::npos) {
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

}  // namespace signcom
