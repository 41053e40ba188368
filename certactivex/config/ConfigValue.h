// One setting of keyinfo.conf: the text between the quotation marks and its integer view.
#pragma once

#include <string>

namespace certactivex {

struct ConfigValue {
  std::string text;
  long number = 0;

  // atol's reading of the text, with "yes..." (three or more characters) as 1 and "no..." (two or
  // more) as 0, ignoring case.
  static ConfigValue FromText(const std::string& text);
};

}  // namespace certactivex
