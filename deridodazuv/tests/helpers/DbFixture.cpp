/*
 * Builds SQLite files for tests and reads them back by driving the sqlite3 command line through
 * the shell. SQL travels in script files written beside the database and fed in by redirection, so
 * quotes inside the SQL never meet the shell's own quoting. MakeDatabase and Query both rest on
 * RunShell, one using its exit status and the other its captured output. The remaining helpers
 * inspect files and set a virtual clock.
 */
#include "deridodazuv/tests/helpers/DbFixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace deridodazuv_test {

// mkdtemp overwrites the six X's in place, so the pattern has to be a writable array. The result
// is empty when no folder could be made.
std::string TempFolder() {
  char pattern[] = "/tmp/deridodazuv_XXXXXX";
  const char* made = ::mkdtemp(pattern);
  return made ? made : "";
}

// Captures standard output only. The result is -1 when the pipe cannot be opened or the command is
// ended by a signal, otherwise the exit status.
int RunShell(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
  int status = ::pclose(pipe);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool MakeDatabase(const std::string& path, const std::string& sql) {
  const char* source = std::getenv("SUITE_SOURCE_DIR");
  std::string schema = std::string(source ? source : ".") + "/testing/deridodazuv/schema.sql";
  std::string script = path + ".sql";
  // The unnamed stream closes at the end of this statement, which flushes the script before
  // sqlite3 opens it.
  std::ofstream(script) << sql;
  // The && skips the script when the schema fails, so 0 means both runs succeeded.
  return RunShell("sqlite3 '" + path + "' < '" + schema + "' && sqlite3 '" + path + "' < '" + script + "'") == 0;
}

// The exit status is dropped, so a query that fails at once looks like one with no rows. A value
// containing a newline spans several strings.
std::vector<std::string> Query(const std::string& path, const std::string& sql) {
  std::string script = path + ".query.sql";
  // The library may be writing: wait for its lock rather than fail.
  std::ofstream(script) << ".timeout 10000\n" << sql;
  std::string output;
  RunShell("sqlite3 '" + path + "' < '" + script + "'", &output);
  std::vector<std::string> rows;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  return rows;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (struct dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      struct stat st;
      if (name.compare(0, prefix.size(), prefix) == 0 && ::lstat((folder + "/" + name).c_str(), &st) == 0 &&
          S_ISREG(st.st_mode))
        names.push_back(name);
    }
    ::closedir(dir);
  }
  // readdir gives no particular order, so sorting keeps results repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

void SetLocalTime(platform::ScopedVirtualClock& clock, int year, int month, int day, int hour, int minute, int second) {
  struct tm broken = {};
  // struct tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
  broken.tm_year = year - 1900;
  broken.tm_mon = month - 1;
  broken.tm_mday = day;
  broken.tm_hour = hour;
  broken.tm_min = minute;
  broken.tm_sec = second;
  // With a zero offset local time equals UTC, so timegm can convert the fields regardless of the
  // machine's time zone.
  clock->SetLocalOffsetSeconds(0);
  clock->SetUtcMs(static_cast<int64_t>(timegm(&broken)) * 1000);
}

}  // namespace deridodazuv_test
