// The 42 methods of the signing object as its type library lists them.
#pragma once

#include <vector>

namespace module_test {

struct MethodRow {
  int dispid;
  const char* name;
  const char* help;  // UTF-8; null: none
};

// In DISPID order, 1 to 42.
const std::vector<MethodRow>& Methods();

}  // namespace module_test
