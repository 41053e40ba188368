// A folder holding a copy of the built signing module as libSignBenchCom.so, keydefault.conf and the
// fake SKF library under the names its token managers load.
#pragma once

#include <string>

namespace module_test {

// The folder, made (with its parents) and filled; removed by nobody (tests remove their root).
std::string MakeModuleFolder(const std::string& folder);
// The copy of the module in a folder that MakeModuleFolder filled.
std::string ModuleIn(const std::string& folder);
// The built module and client library.
std::string BuiltModule();
std::string BuiltClientLibrary();

}  // namespace module_test
