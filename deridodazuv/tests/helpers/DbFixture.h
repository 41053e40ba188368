// Configuration databases made with the sqlite3 command line, and reading them back.
#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"

namespace deridodazuv_test {

// A new temporary folder.
std::string TempFolder();
// Runs a shell command; its exit status, and its standard output when asked.
int RunShell(const std::string& command, std::string* output = nullptr);
// Makes a database file with the schema of testing/ and then the given SQL; false on failure.
bool MakeDatabase(const std::string& path, const std::string& sql);
// The rows of a query through the sqlite3 command line, one string per row, fields joined by '|'.
std::vector<std::string> Query(const std::string& path, const std::string& sql);
std::string ReadText(const std::string& path);
bool FileExists(const std::string& path);
// The regular files of a folder whose names start with prefix, sorted (a folder or a link that bears
// such a name is no file to read).
std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& prefix);

// Sets a virtual clock to a local time of day at UTC+0.
void SetLocalTime(platform::ScopedVirtualClock& clock, int year, int month, int day, int hour, int minute, int second);

}  // namespace deridodazuv_test
