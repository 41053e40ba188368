// Path helpers of the logger (narrow ANSI text, Windows form).
#pragma once

#include <string>

namespace deridodazuv {

bool DirectoryExists(const std::string& path);
bool MakeDirectory(const std::string& path);
// The prefix up to and including the last '\', '/' or ':'; the whole path when it has none.
std::string DirPart(const std::string& path);
// Creates a folder and its missing parents.
bool MakeDirectories(const std::string& path);
// The current directory joined with a relative path.
std::string CurrentDirPath(const std::string& relative);

}  // namespace deridodazuv
