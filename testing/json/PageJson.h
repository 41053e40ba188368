// Reads an answer of the signing module as a web page does: the ANSI text becomes the method's wide
// string (up to its first zero character) and a strict JSON reader takes it (no raw control characters
// inside strings, nothing after the value).
#pragma once

#include <string>

namespace pagejson {

// True when the page reads the answer as one JSON value; otherwise false with the reader's message.
bool PageReadsJson(const std::string& answer, std::string& error);

}  // namespace pagejson
