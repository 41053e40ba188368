// Loading a key type's PKCS#11 library, with the debug lines of both back-ends.
#pragma once

#include <string>

#include "deridodazuv/base/KeyTypeLibrary.h"

namespace deridodazuv {

// The key-type name whose library is loaded by its own name alone.
extern const char kSystemPkcs11KeyType[];

// "voridov": the library name as given (2005 when its file name cannot be read). Any other key
// type: driverFolder followed by the library name, then the library name by the system's search
// order (2012 when both fail). Null on failure with result set.
HMODULE LoadPkcs11Library(const std::string& keyTypeName, const std::string& libraryName,
                          const std::u16string& driverFolder, int* result);

}  // namespace deridodazuv
