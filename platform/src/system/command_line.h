// Windows command lines as argument vectors.
#pragma once

#include <string>
#include <vector>

namespace platform {
namespace system {

// Splits a command line (UTF-8) by the rules of CommandLineToArgvW: blanks separate arguments,
// double quotes group them, and backslashes escape a quote only directly before it.
std::vector<std::string> SplitCommandLine(const std::string& line);

}  // namespace system
}  // namespace platform
