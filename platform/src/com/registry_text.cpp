/*
 * Reads and writes registry strings for the COM sources. Each function opens and closes its own
 * key, so no handle outlives a call.
 */
#include <vector>

#include "com_internal.h"

namespace platform {
namespace com {

bool ReadString(HKEY root, const std::u16string& path, const char16_t* name, std::u16string* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  // The first query only gets type and size; other value types are refused. On any failure *value
  // is left unchanged.
  bool ok = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ);
  if (ok) {
    // The two extra bytes keep the buffer non-empty even for a value of size 0.
    std::vector<BYTE> data(size + sizeof(char16_t));
    ok = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS;
    if (ok) {
      // Stored strings may or may not include terminators, so trailing zeros are cut.
      // REG_EXPAND_SZ text is returned unexpanded.
      std::u16string text(reinterpret_cast<const char16_t*>(data.data()), size / sizeof(char16_t));
      while (!text.empty() && text.back() == u'\0') text.pop_back();
      *value = text;
    }
  }
  RegCloseKey(key);
  return ok;
}

LONG WriteString(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  // The size is in bytes and includes the terminator: "ab" is stored as 6 bytes.
  rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return rc;
}

// A key that exists but cannot be opened for reading counts as missing.
bool KeyExists(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

ClassesRoot ClassesRootFor(bool perUser) {
  if (perUser) return {HKEY_CURRENT_USER, u"Software\\Classes\\"};
  return {HKEY_CLASSES_ROOT, u""};
}

}  // namespace com
}  // namespace platform
