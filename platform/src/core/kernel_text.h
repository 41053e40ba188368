// Text forms at the boundary of the kernel, module, path and debug calls: A-calls take the ANSI code
// page, W-calls UTF-16, and the host takes UTF-8.
#pragma once

#include <string>

#include "platform/types.h"

namespace platform {
namespace text {

std::string Utf16ToUtf8(const char16_t* text);
std::string Utf16ToUtf8(const std::u16string& text);
std::u16string Utf8ToUtf16(const std::string& text);
// ANSI text to UTF-8 and back; ASCII passes unchanged, other text goes through the code page.
std::string AnsiToUtf8(const char* text);
std::string Utf8ToAnsi(const std::string& text);

// Copies text with its terminator into a caller buffer of `size` units, as the Get...Path calls do:
// the length without terminator when it fits, else the size needed including the terminator.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size);
DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size);

}  // namespace text
}  // namespace platform
