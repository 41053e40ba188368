// One attribute value of keydefault.conf with its conversions.
#pragma once

#include <cstdint>
#include <string>

namespace signcom {

struct ConfigValue {
  std::string text;  // as written between the quotes
  bool flag = false;
  int32_t number = 0;
  float real = 0.0f;

  // number and real from the text's leading part; "yes..." and "no..." in any case set flag and number.
  static ConfigValue FromText(const std::string& text);
};

}  // namespace signcom
