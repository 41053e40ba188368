// The toolkit's initialisation-parameter text: one line of XML with one library entry per token
// library, the library path carried as Base64 text of its ANSI bytes.
#pragma once

#include <string>

namespace signcom {

// The built-in text: the entries of moduleDir + "TarnCsp11_Oxbry.dll" and + "velka_brio.dll", closed by
// the checkkeytimes element.
std::string DefaultInitParam(const std::string& moduleDir);
// One library entry for the path.
std::string InitParamEntry(const std::string& libraryPath);
// current with the entries inserted before its "</liblist>"; a text without one gets the entries and
// "</liblist></authinfo>" appended.
std::string InsertInitParamEntries(const std::string& current, const std::string& entries);

}  // namespace signcom
