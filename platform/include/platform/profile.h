// Private-profile (INI) files with Windows semantics. A file name without a folder lies in the
// Windows folder under the configuration root; "\" and "/" both separate folders. The A functions take
// ANSI (GBK) text and read ANSI files byte for byte; the W functions take UTF-16. Files that start with
// a UTF-16LE byte-order mark are read and written as UTF-16LE.
#pragma once

#include <string_view>

#include "platform/types.h"
#include "platform/winerror.h"

// Null section: the section names; null key: the key names of the section; both as a list of
// zero-terminated names followed by one more zero. Returns the characters copied without the final
// zero; a value cut to the buffer returns nSize - 1, a cut list nSize - 2.
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName);
DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                               DWORD nSize, LPCWSTR lpFileName);

// The value as an integer (decimal, or with a 0x / 0o / 0b prefix); nDefault when missing or empty.
UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName);
UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName);

// Sets a value, creating the file, section and key as needed; a null value deletes the key, a null
// key deletes the section. The rest of the file is kept as it was.
BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName);
BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName);

namespace platform {

// True only for a value that turns a security check off: "0", "no" or "false" in any case, blanks
// around it ignored. Any other value ("1", "true", "on", empty, a typo) keeps the check on. Every
// reader of such a switch, in an INI file or another configuration file, decides with this.
bool IsSwitchOff(std::string_view value);

}  // namespace platform
