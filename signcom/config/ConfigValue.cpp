/*
 * Turns one attribute text into its number, flag and float forms at once, so readers pick the form
 * they need without parsing.
 */
#include "signcom/config/ConfigValue.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <strings.h>

namespace signcom {

namespace {

int32_t LeadingInteger(const std::string& text) {
  errno = 0;
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  // strtoll itself stops at the long long limits, so even overlong digits are capped here:
  // "3000000000" gives 2147483647. Text without leading digits gives 0.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

bool StartsWithWord(const std::string& text, const char* word, size_t minimum) {
  size_t length = std::char_traits<char>::length(word);
  return text.size() >= minimum && strncasecmp(text.c_str(), word, length) == 0;
}

}  // namespace

ConfigValue ConfigValue::FromText(const std::string& text) {
  ConfigValue value;
  value.text = text;
  value.number = LeadingInteger(text);
  value.flag = value.number > 0;
  value.real = std::strtof(text.c_str(), nullptr);
  // Runs after the numeric conversion to override it. Only the beginning is compared, so "Yes,
  // please" also gives 1.
  if (StartsWithWord(text, "yes", 3)) {
    value.flag = true;
    value.number = 1;
  } else if (StartsWithWord(text, "no", 2)) {
    value.flag = false;
    value.number = 0;
  }
  return value;
}

}  // namespace signcom
