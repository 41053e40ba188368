// Running outside programs from tests.
#pragma once

#include <string>

namespace signcom_test {

// The standard output of a shell command.
std::string CommandOutput(const std::string& command);
// The standard output of command followed by the path of a temporary file that holds bytes.
std::string CommandOutputOverFile(const std::string& command, const std::string& bytes);

}  // namespace signcom_test
