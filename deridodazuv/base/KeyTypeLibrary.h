// Loading the token library a key type names, with the debug lines every token back-end writes.
#pragma once

#include <string>

#include "platform/module.h"

namespace deridodazuv {

struct KeyTypeLibraryRule {
  const char* owner;         // the back-end class, first word of the debug lines
  const char* exactKeyType;  // the key type whose library name is loaded exactly as given
  bool driverFolderFirst;    // the driver folder, then the system's search order; else the latter only
};

// exactKeyType: the library name as given (2005 when its file name cannot be read). Any other key
// type: by the rule (2012 when it cannot be loaded). Null on failure with result set.
HMODULE LoadKeyTypeLibrary(const KeyTypeLibraryRule& rule, const std::string& keyTypeName,
                           const std::string& libraryName, const std::u16string& driverFolder, int* result);

// The file name of a loaded module in the ANSI code page; empty when it cannot be read.
std::string LoadedModulePath(HMODULE module);

}  // namespace deridodazuv
