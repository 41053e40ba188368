#include "deridodazuv/p11/Pkcs11Loader.h"

#include "deridodazuv/base/AnsiPath.h"
#include "deridodazuv/debuglog/DebugLog.h"
#include "deridodazuv/errors/ErrorCode.h"
#include "platform/codepage.h"
#include "platform/lasterror.h"

namespace deridodazuv {

const char kSystemPkcs11KeyType[] = "voridov";

namespace {

constexpr int kLoadError = 2012;

std::u16string Wide(const std::string& ansi) { return platform::MultiByteToWide(CP_ACP, ansi); }

}  // namespace

std::string LoadedModulePath(HMODULE module) {
  WCHAR fileName[1024] = {};
  if (!module || GetModuleFileNameW(module, fileName, 1024) == 0) return std::string();
  return WideToAnsi(fileName);
}

HMODULE LoadPkcs11Library(const std::string& keyTypeName, const std::string& libraryName,
                          const std::u16string& driverFolder, int* result) {
  *result = 0;
  if (keyTypeName == kSystemPkcs11KeyType) {
    HMODULE library = LoadLibraryW(Wide(libraryName).c_str());
    std::string path = LoadedModulePath(library);
    if (path.empty()) {
      if (library) FreeLibrary(library);
      *result = ERR_UNKNOWN;
      return nullptr;
    }
    WriteDebugLog("PKCSOperation::Initilize-----------------Load Path : %s-------------------", path.c_str());
    return library;
  }
  std::u16string path = driverFolder + Wide(libraryName);
  std::string pathText = WideToAnsi(path);
  WriteDebugLog("PKCSOperation::Initilize-----------------Load Path : %s-------------------", pathText.c_str());
  HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library) return library;
  // The library name by the system's search order.
  library = libraryName.empty() ? nullptr : LoadLibraryW(Wide(libraryName).c_str());
  if (!library) {
    WriteDebugLog("PKCSOperation::Initilize-----------------Load error : %d-------------------",
                  static_cast<int>(GetLastError()));
    *result = kLoadError;
    return nullptr;
  }
  WriteDebugLog("PKCSOperation::Initilize-----------------Load From System : %s-------------------", pathText.c_str());
  return library;
}

}  // namespace deridodazuv
