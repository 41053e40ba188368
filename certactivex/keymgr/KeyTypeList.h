// A comma-separated key-type list: pieces in order, empty pieces dropped, blanks kept.
#pragma once

#include <string>
#include <vector>

namespace certactivex {

std::vector<std::string> SplitKeyTypeList(const std::string& list);

}  // namespace certactivex
