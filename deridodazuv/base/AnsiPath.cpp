/*
 * Converts between narrow encodings by way of UTF-16. Characters the ANSI code page lacks do not
 * survive WideToAnsi or Utf8ToAnsi.
 */
#include "deridodazuv/base/AnsiPath.h"

#include "platform/codepage.h"
#include "platform/paths.h"

namespace deridodazuv {

std::string WideToAnsi(const std::u16string& text) { return platform::WideToMultiByte(CP_ACP, text); }

std::string HostPathOfAnsi(const std::string& path) {
  return platform::HostPath(platform::WideToMultiByte(CP_UTF8, platform::MultiByteToWide(CP_ACP, path)));
}

std::string AnsiOrEmpty(const char16_t* text) { return text ? WideToAnsi(text) : std::string(); }

// The pointer belongs to text and is valid only while that string lives unchanged.
const char* AbsentIfEmpty(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

std::string Utf8ToAnsi(const std::string& text) {
  return platform::WideToMultiByte(CP_ACP, platform::MultiByteToWide(CP_UTF8, text));
}

}  // namespace deridodazuv
