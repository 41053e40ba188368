// Base64 for the seal service's texts: the standard alphabet with "=" padding, no line breaks.
#pragma once

#include <cstddef>
#include <string>

namespace signcom {

std::string Base64Encode(const unsigned char* data, size_t length);
// Decodes up to the first "=" or other character outside the alphabet; what follows is ignored.
std::string Base64Decode(const std::string& text);

}  // namespace signcom
