// Reader of JSON text that comes from outside.
#pragma once

#include <string>

#include <json/value.h>

namespace signcom {

// Parses text into value; false, with the reader's message in error, for text that is no JSON or
// nests deeper than the reader allows.
bool ReadJson(const std::string& text, Json::Value& value, std::string& error);
// A member of an object as text: a number or a boolean as its text; empty for any other member and
// when object is no object.
std::string MemberText(const Json::Value& object, const char* name);

}  // namespace signcom
