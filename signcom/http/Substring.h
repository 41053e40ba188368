// Cutting items out of service answers.
#pragma once

#include <string>

namespace signcom {

// The text after the first marker; empty when the marker does not occur.
std::string SubstringAfter(const std::string& text, const std::string& marker);
// The text after the start marker up to the end marker (the whole rest when it does not occur).
std::string SubstringBetween(const std::string& text, const std::string& startMarker, const std::string& endMarker);

}  // namespace signcom
