/*
 * Wraps the JsonCpp reader so that bad text ends in false with a message, and reads members as
 * text.
 */
#include "signcom/reply/JsonRead.h"

#include <json/reader.h>

#include <exception>
#include <memory>

namespace signcom {

bool ReadJson(const std::string& text, Json::Value& value, std::string& error) {
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  try {
    if (reader->parse(text.data(), text.data() + text.size(), &value, &error)) return true;
  } catch (const std::exception& failure) {
    // The reader throws past its nesting limit.
    error = failure.what();
  }
  // A failed parse may leave value partly filled, so it is reset to null.
  value = Json::Value();
  return false;
}

std::string MemberText(const Json::Value& object, const char* name) {
  if (!object.isObject()) return "";
  const Json::Value& value = object[name];
  // The type is tested first because asString throws for arrays and objects.
  return value.isString() || value.isNumeric() || value.isBool() ? value.asString() : "";
}

}  // namespace signcom
