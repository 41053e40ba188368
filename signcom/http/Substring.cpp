/*
 * Cuts text at the first match of a marker, with SubstringBetween building on SubstringAfter.
 */
#include "signcom/http/Substring.h"

namespace signcom {

std::string SubstringAfter(const std::string& text, const std::string& marker) {
  size_t at = text.find(marker);
  return at == std::string::npos ? std::string() : text.substr(at + marker.size());
}

std::string SubstringBetween(const std::string& text, const std::string& startMarker, const std::string& endMarker) {
  std::string after = SubstringAfter(text, startMarker);
  if (after.empty()) return after;
  // Without an end marker find gives npos, which takes the whole rest.
  return after.substr(0, after.find(endMarker));
}

}  // namespace signcom
