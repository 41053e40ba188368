#include "deridodazuv/p11/Pkcs11Loader.h"

namespace deridodazuv {

const char kSystemPkcs11KeyType[] = "voridov";

HMODULE LoadPkcs11Library(const std::string& keyTypeName, const std::string& libraryName,
                          const std::u16string& driverFolder, int* result) {
  static const KeyTypeLibraryRule kRule{"PKCSOperation", kSystemPkcs11KeyType, true};
  return LoadKeyTypeLibrary(kRule, keyTypeName, libraryName, driverFolder, result);
}

}  // namespace deridodazuv
