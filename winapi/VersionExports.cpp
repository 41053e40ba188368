#include <cstdio>
#include <vector>

#include "platform/winver.h"
#include "winapi/TarnWinApi.h"

namespace {

// "65535.65535.65535.65535" and its terminator.
constexpr size_t kVersionChars = 24;

}  // namespace

// The resource is read into a buffer of its own; only the text goes to the caller.
SUITE_EXPORT bool GetFileVersion(LPCWSTR path, LPWSTR buffer) {
  if (!path || !buffer) return false;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return false;
  std::vector<BYTE> resource(size);
  if (!GetFileVersionInfoW(path, handle, size, resource.data())) return false;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(resource.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length) || !fixed) return false;
  char text[kVersionChars];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
  for (size_t i = 0; i < kVersionChars; ++i) {
    buffer[i] = static_cast<WCHAR>(text[i]);
    if (!text[i]) break;
  }
  return true;
}
