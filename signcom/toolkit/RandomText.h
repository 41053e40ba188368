// Random texts over the 62 letters and digits: a to z, A to Z, 1 to 9, then 0.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace signcom {

// The longest random text a page gets (1 MiB): a longer one would hold its host for seconds.
constexpr int kMaxRandomLength = 1048576;

// length characters from the system's random source, each uniform over the alphabet; none when the
// source fails.
std::optional<std::string> RandomText(size_t length);

}  // namespace signcom
