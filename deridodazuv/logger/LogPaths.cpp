#include "deridodazuv/logger/LogPaths.h"

#include "platform/codepage.h"
#include "platform/paths.h"

namespace deridodazuv {

namespace {

std::u16string Wide(const std::string& ansi) { return platform::MultiByteToWide(CP_ACP, ansi); }

}  // namespace

bool DirectoryExists(const std::string& path) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(Wide(path).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeDirectory(const std::string& path) { return CreateDirectoryW(Wide(path).c_str(), nullptr) != FALSE; }

std::string DirPart(const std::string& path) {
  size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(0, cut + 1);
}

bool MakeDirectories(const std::string& path) {
  std::string folder = path;
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  if (DirectoryExists(folder)) return true;
  if (folder.size() < 3 || DirPart(folder) == folder) return MakeDirectory(folder);
  return MakeDirectories(DirPart(folder)) && MakeDirectory(folder);
}

std::string CurrentDirPath(const std::string& relative) {
  WCHAR buffer[MAX_PATH + 1] = {};
  DWORD length = GetCurrentDirectoryW(MAX_PATH, buffer);
  if (length == 0 || length > MAX_PATH) return relative;
  std::string current = platform::WideToMultiByte(CP_ACP, std::u16string(buffer, length));
  if (current.back() != '\\' && current.back() != '/') current += '\\';
  return current + relative;
}

}  // namespace deridodazuv
