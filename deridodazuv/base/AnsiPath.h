// Narrow text in the ANSI code page and the paths it names.
#pragma once

#include <string>

namespace deridodazuv {

std::string WideToAnsi(const std::u16string& text);
// An ANSI (GBK) path in Windows form as a host path.
std::string HostPathOfAnsi(const std::string& path);
// A narrow copy of UTF-16 text; empty for null.
std::string AnsiOrEmpty(const char16_t* text);
// Null for empty text: an absent argument.
const char* AbsentIfEmpty(const std::string& text);
// UTF-8 text re-encoded in the ANSI code page.
std::string Utf8ToAnsi(const std::string& text);

}  // namespace deridodazuv
