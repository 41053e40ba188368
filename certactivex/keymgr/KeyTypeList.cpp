/*
 * Cuts a key-type list at its commas: "A,,B" gives "A" and "B", and an empty list gives no names.
 */
#include "certactivex/keymgr/KeyTypeList.h"

namespace certactivex {

std::vector<std::string> SplitKeyTypeList(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (comma > start) names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

}  // namespace certactivex
