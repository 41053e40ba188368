/*
 * Tries the yes and no prefixes first and falls back to a clamped decimal parse, so every text
 * yields some number.
 */
#include "certactivex/config/ConfigValue.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace certactivex {

namespace {

long AtolClamped(const std::string& text) {
  errno = 0;
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  // The clamp matters where long has 32 bits: there "3000000000" gives 2147483647 instead of a
  // value cut by the cast.
  if (value > LONG_MAX) return LONG_MAX;
  if (value < LONG_MIN) return LONG_MIN;
  return static_cast<long>(value);
}

}  // namespace

ConfigValue ConfigValue::FromText(const std::string& text) {
  ConfigValue value;
  value.text = text;
  if (text.size() >= 3 && strncasecmp(text.c_str(), "yes", 3) == 0) value.number = 1;
  else if (text.size() >= 2 && strncasecmp(text.c_str(), "no", 2) == 0) value.number = 0;
  else value.number = AtolClamped(text);
  return value;
}

}  // namespace certactivex
