/*
 * Loads a token library by one of two routes and reports failure through a null handle and a
 * result code. The exact key type uses the given name alone; other key types follow the rule's
 * search order. The caller owns the returned handle.
 */
#include "deridodazuv/base/KeyTypeLibrary.h"

#include "deridodazuv/base/AnsiPath.h"
#include "deridodazuv/debuglog/DebugLog.h"
#include "deridodazuv/errors/ErrorCode.h"
#include "platform/codepage.h"
#include "platform/lasterror.h"

namespace deridodazuv {

namespace {

constexpr int kLoadError = 2012;

std::u16string Wide(const std::string& ansi) { return platform::MultiByteToWide(CP_ACP, ansi); }

void Debug(const KeyTypeLibraryRule& rule, const char* what, const std::string& text) {
  WriteDebugLog("%s::Initilize-----------------%s%s-------------------", rule.owner, what, text.c_str());
}

}  // namespace

std::string LoadedModulePath(HMODULE module) {
  WCHAR fileName[1024] = {};
  if (!module || GetModuleFileNameW(module, fileName, 1024) == 0) return std::string();
  return WideToAnsi(fileName);
}

HMODULE LoadKeyTypeLibrary(const KeyTypeLibraryRule& rule, const std::string& keyTypeName,
                           const std::string& libraryName, const std::u16string& driverFolder, int* result) {
  *result = 0;
  if (keyTypeName == rule.exactKeyType) {
    // An empty name skips the load and ends in ERR_UNKNOWN below.
    HMODULE library = libraryName.empty() ? nullptr : LoadLibraryW(Wide(libraryName).c_str());
    std::string path = LoadedModulePath(library);
    if (path.empty()) {
      // A library that loaded but whose path cannot be read counts as a failure, so its reference
      // is given back here.
      if (library) FreeLibrary(library);
      *result = ERR_UNKNOWN;
      return nullptr;
    }
    Debug(rule, "Load Path : ", path);
    return library;
  }
  std::u16string path = driverFolder + Wide(libraryName);
  std::string pathText = WideToAnsi(path);
  Debug(rule, "Load Path : ", pathText);
  HMODULE library = nullptr;
  if (rule.driverFolderFirst) {
    library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    // A miss here is not an error yet, since the system's search order is tried next.
    if (library) return library;
  }
  // The library name by the system's search order.
  library = libraryName.empty() ? nullptr : LoadLibraryW(Wide(libraryName).c_str());
  if (!library) {
    WriteDebugLog("%s::Initilize-----------------Load error : %d-------------------", rule.owner,
                  static_cast<int>(GetLastError()));
    *result = kLoadError;
    return nullptr;
  }
  // Without driverFolderFirst the system's search order is the normal route, so no fallback line
  // is written.
  if (rule.driverFolderFirst) Debug(rule, "Load From System : ", pathText);
  return library;
}

}  // namespace deridodazuv
