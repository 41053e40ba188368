// The executable's folder and error-code text.
#pragma once

#include <string>

#include "platform/types.h"

// The running executable's folder: its path cut before the last separator.
std::u16string ModuleDirectory();
// "0x" and the code's upper-case hexadecimal digits, without leading zeros, into a buffer of 256.
void FormatHexCode(DWORD code, WCHAR* buffer);
