// The folder of a key type's token library: beside the host program, under "drivelib".
#pragma once

#include <string>

namespace deridodazuv {

// The host program's folder, "\drivelib\", then directory (ANSI) and a backslash when it is not empty.
std::u16string DriverFolder(const std::string& directory);

// Whether the ANSI code page carries text unchanged (a PIN it cannot carry would reach a token as "?").
bool AnsiCarries(const std::u16string& text);

}  // namespace deridodazuv
