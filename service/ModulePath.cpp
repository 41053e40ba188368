/*
 * Derives the executable's folder from its module path and turns error codes into wide hexadecimal
 * text.
 */
#include "service/ModulePath.h"

#include <cstdio>

#include "platform/module.h"

std::u16string ModuleDirectory() {
  WCHAR path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::u16string text = path;
  size_t cut = text.find_last_of(u"/\\");
  return cut == std::u16string::npos ? text : text.substr(0, cut);
}

void FormatHexCode(DWORD code, WCHAR* buffer) {
  char narrow[16];
  std::snprintf(narrow, sizeof narrow, "0x%X", static_cast<unsigned>(code));
  // The digits are ASCII, so each char widens directly; code 5 gives 0x5 plus the terminator.
  size_t i = 0;
  for (; narrow[i]; ++i) buffer[i] = static_cast<WCHAR>(narrow[i]);
  buffer[i] = 0;
}
