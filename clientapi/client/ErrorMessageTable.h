// The error texts of the client library's codes, in the local code page (GBK).
#pragma once

#include <string>

namespace errortable {

// The text of a code; codes without a row get the text for an undefined code.
const std::string& TextOf(unsigned int code);

}  // namespace errortable
