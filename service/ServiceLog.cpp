#include "service/ServiceLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ostream>
#include <string>

#include <boost/log/core.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>
#include <boost/log/utility/setup/file.hpp>

#include "platform/paths.h"

BOOST_LOG_GLOBAL_LOGGER_DEFAULT(my_logger, boost::log::sources::logger_mt)

namespace {

constexpr unsigned long long kRotationSize = 0xA00000;

// Records go nowhere until the file sink is set up.
std::atomic<bool> g_logReady{false};

std::string LogDirectory() { return platform::ConfigRoot() + "/log"; }

// The folder exists, is no link, belongs to this user and is writable by no one else.
bool SafeFolder(const std::string& folder) {
  mkdir(folder.c_str(), 0755);
  struct stat info;
  return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Creates or empties the file without following a link, mode 0640.
bool PrepareFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0640);
  if (fd < 0) return false;
  struct stat info;
  bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid();
  if (regular) fchmod(fd, 0640);
  close(fd);
  return regular;
}

// Every descriptor of this process open on the log file writes at the file's end from now on, so that
// another run of the program writing the same log beside this one (an install or a remove) neither
// overwrites nor loses lines. The file itself still starts empty at each open, which the sink's own
// append mode would not do (it counts the size found at the open towards the rotation).
void AppendFromNowOn(const std::string& path) {
  struct stat file;
  if (stat(path.c_str(), &file) != 0) return;
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return;
  while (dirent* entry = readdir(folder)) {
    const int fd = atoi(entry->d_name);
    struct stat held;
    if (fd <= 2 || fd == dirfd(folder) || fstat(fd, &held) != 0) continue;
    if (held.st_dev != file.st_dev || held.st_ino != file.st_ino) continue;
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_APPEND)) fcntl(fd, F_SETFL, flags | O_APPEND);
  }
  closedir(folder);
}

}  // namespace

std::string ServiceLogPath() { return LogDirectory() + "/TarnCertService.log"; }

bool InitLog() {
  if (!SafeFolder(LogDirectory()) || !PrepareFile(ServiceLogPath())) return false;
  namespace keywords = boost::log::keywords;
  auto sink = boost::log::add_file_log(keywords::file_name = ServiceLogPath(), keywords::rotation_size = kRotationSize,
                                       keywords::format = "[%TimeStamp%][%ThreadID%]: %Message%",
                                       keywords::auto_flush = true);
  sink->locked_backend()->set_open_handler([](std::ostream&) { AppendFromNowOn(ServiceLogPath()); });
  boost::log::add_common_attributes();
  g_logReady = true;
  return true;
}

void LogLine(const char* source, int line, const std::string& message, long long code) {
  if (!g_logReady) return;
  auto& logger = my_logger::get();
  boost::log::record record = logger.open_record();
  if (!record) return;
  boost::log::record_ostream stream(record);
  stream << source << " [ " << line << " ] " << " : " << message << " [ " << code << " ] ";
  stream.flush();
  logger.push_record(std::move(record));
}
