/*
 * Derives the path of keyinfo.conf from a module path and offers it to ConfigFile. Only when
 * SetSource refuses that path is the registry read for the registered server path, which then goes
 * through the same path rule. A false result means both places failed.
 */
#include "certactivex/config/InitConfig.h"

#include "deridodazuv/base/AnsiPath.h"
#include "deridodazuv/debuglog/DebugLog.h"
#include "platform/module.h"
#include "platform/registry.h"

namespace certactivex {

namespace {

const char16_t kRegisteredServerKey[] = u"CLSID\\{6FA144DC-ADDC-45EE-B5D5-7F8888F92C36}\\InprocServer32";

std::string ModulePath(HMODULE module) {
  char path[4096] = {};
  // A return equal to the buffer size means the path was cut, so it yields an empty string rather
  // than a truncated path.
  DWORD length = GetModuleFileNameA(module, path, sizeof path);
  return length && length < sizeof path ? std::string(path, length) : std::string();
}

std::string RegisteredServerPath() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kRegisteredServerKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::string();
  std::u16string value;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size >= sizeof(WCHAR)) {
    value.resize(size / sizeof(WCHAR));
    if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(&value[0]), &size) != ERROR_SUCCESS)
      value.clear();
    // The size may count the terminator, so the text is cut at its first zero unit.
    value.resize(value.find(u'\0') == std::u16string::npos ? value.size() : value.find(u'\0'));
  }
  RegCloseKey(key);
  return deridodazuv::WideToAnsi(value);
}

}  // namespace

std::string ConfigPathBeside(const std::string& modulePath) {
  // The longer name goes first because "QivoCertActiveX" also matches inside it:
  // "/opt/a/libQivoCertActiveX.so" would otherwise become "/opt/a/libkeyinfo.conf" instead of
  // "/opt/a/keyinfo.conf".
  size_t cut = modulePath.rfind("libQivoCertActiveX");
  if (cut == std::string::npos) cut = modulePath.rfind("QivoCertActiveX");
  return modulePath.substr(0, cut) + "keyinfo.conf";
}

bool InitConfigFrom(ConfigFile* file, const std::string& modulePath) {
  std::string path = ConfigPathBeside(modulePath);
  deridodazuv::WriteDebugLog("InitConfig file path : %s", path.c_str());
  if (!file->SetSource(path.c_str())) {
    std::string registered = RegisteredServerPath();
    deridodazuv::WriteDebugLog("InitConfig regedit path : %s", registered.c_str());
    std::string fallback = ConfigPathBeside(registered);
    if (!file->SetSource(fallback.c_str())) return false;
  }
  deridodazuv::WriteDebugLog("InitConfig success");
  return true;
}

bool InitConfig(ConfigFile* file) {
  HMODULE control = GetModuleHandleA("QivoCertActiveX.dll");
  return InitConfigFrom(file, ModulePath(control));
}

}  // namespace certactivex
