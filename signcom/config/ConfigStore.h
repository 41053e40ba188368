// Parsed keydefault.conf: element name to attribute name to value, names compared byte for byte.
#pragma once

#include <string>
#include <unordered_map>

#include "signcom/config/ConfigValue.h"

namespace signcom {

using ConfigAttributes = std::unordered_map<std::string, ConfigValue>;
using ConfigStore = std::unordered_map<std::string, ConfigAttributes>;

}  // namespace signcom
