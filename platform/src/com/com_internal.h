// Helpers shared by the COM sources: GUID text and registry strings.
#pragma once

#include <string>

#include "platform/com_base.h"
#include "platform/registry.h"

namespace platform {
namespace com {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::u16string GuidText(REFGUID guid);
// Only the braced form, hex digits in either case.
bool ParseGuid(const std::u16string& text, GUID* guid);

// Compares names as GetIDsOfNames does: case is ignored.
bool SameName(const std::u16string& a, const OLECHAR* b);

std::u16string Utf16(const std::string& utf8);
std::string Utf8(const std::u16string& text);

// A REG_SZ or REG_EXPAND_SZ value (null name: the default value) of root\path.
bool ReadString(HKEY root, const std::u16string& path, const char16_t* name, std::u16string* value);
// Creates root\path and sets a REG_SZ value (null name: the default value).
LONG WriteString(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& value);
bool KeyExists(HKEY root, const std::u16string& path);

// The classes root of a registration: HKEY_CURRENT_USER\Software\Classes per user, else HKEY_CLASSES_ROOT.
struct ClassesRoot {
  HKEY root;
  std::u16string prefix;  // "Software\Classes\" or ""
};
ClassesRoot ClassesRootFor(bool perUser);

}  // namespace com
}  // namespace platform
