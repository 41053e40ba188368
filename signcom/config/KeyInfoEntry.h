// One token library of keydefault.conf (element "KeyInfo_<n>").
#pragma once

#include <string>

namespace signcom {

struct KeyInfoEntry {
  std::string keyTypeName;
  std::string keyDllName;
  std::string interfaceType;
};

}  // namespace signcom
