// The server's JSON text: members in byte order of their keys, seven two-character escapes, other
// control bytes as \u00xx, every other byte (GBK text included) copied, save a GBK lead byte without its trail
// before an escape, which becomes '?', null for a value without
// members or elements. The styled form indents with TABs and ends every line with LF; the compact
// form has no blanks or line breaks.
#pragma once

#include <string>

#include <json/value.h>

namespace signcom {

std::string StyledJson(const Json::Value& value);
std::string CompactJson(const Json::Value& value);
// A JSON string literal, quotes included.
std::string QuotedJsonString(const std::string& text);

}  // namespace signcom
