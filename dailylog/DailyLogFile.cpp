/*
 * Appends time-stamped lines to a file named after the current local date. AppendLine builds the
 * path from the host program's folder, opens the file, formats the message, puts the stamp before
 * it and closes the file again, so nothing is kept between calls and the first call after midnight
 * starts a new file. ReportEvent is the side channel for a file that does not open and for a
 * message that was cut.
 */
#include "dailylog/DailyLogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/debug.h"
#include "platform/module.h"
#include "platform/paths.h"

namespace dailylog {

namespace {

const char16_t kOpenFailed[] = u"打开路径失败";
const char kFullWidthColon[] = "\xA3\xBA ";  // U+FF1A in GBK, then a blank

// The ANSI path as the host names it; a character the code page lacks does not survive the way back.
std::string HostPathOfAnsi(const std::string& path) {
  return platform::HostPath(platform::WideToMultiByte(CP_UTF8, platform::MultiByteToWide(CP_ACP, path)));
}

std::string TimePrefix(const Format& format) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[80];
  // The length returned, 19 for "2024/03/05 07:08:09", is where the milliseconds are added, giving
  // for instance ":042".
  int length = std::snprintf(text, sizeof(text), "%04d/%02d/%02d %02d:%02d:%02d", now.wYear, now.wMonth, now.wDay,
                             now.wHour, now.wMinute, now.wSecond);
  if (format.milliseconds) std::snprintf(text + length, sizeof(text) - length, ":%03d", now.wMilliseconds);
  return std::string(text) + kFullWidthColon;
}

std::string Message(const Format& format, const char* textFormat, va_list args) {
  if (!textFormat || format.messageRoom == 0) return std::string();
  if (format.overlongText) {
    va_list measure;
    // vsnprintf uses up the list it is given, so measuring works on a copy and args stays fresh
    // for the real formatting.
    va_copy(measure, args);
    int needed = std::vsnprintf(nullptr, 0, textFormat, measure);
    va_end(measure);
    // The measured length leaves out the terminator: with a room of 1024, 1023 characters fit and
    // 1024 are already cut.
    if (needed >= static_cast<int>(format.messageRoom)) ReportEvent(format, format.overlongText);
  }
  std::vector<char> message(format.messageRoom);
  std::vsnprintf(message.data(), message.size(), textFormat, args);
  return message.data();
}

}  // namespace

std::string HostFolder() {
  WCHAR path[MAX_PATH + 1] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // Cut in UTF-16: a GBK trail byte may be a backslash.
  std::u16string wide(path, length);
  size_t cut = wide.find_last_of(u"\\/");
  // Without a separator the path stays whole.
  if (cut != std::u16string::npos) wide.resize(cut);
  return platform::WideToMultiByte(CP_ACP, wide);
}

std::string FilePath(const Format& format) {
  SYSTEMTIME today;
  GetLocalTime(&today);
  char date[16];
  std::snprintf(date, sizeof(date), "%04d%02d%02d", today.wYear, today.wMonth, today.wDay);
  // Stem "app" on 5 March 2024 gives "<folder>/app20240305.log".
  return HostFolder() + "/" + format.fileStem + date + ".log";
}

void ReportEvent(const Format& format, const std::u16string& text) {
  HANDLE source = RegisterEventSourceW(nullptr, format.eventSource);
  // Without an event source the entry is dropped silently, as there is nowhere left to report to.
  if (!source) return;
  LPCWSTR strings[] = {format.eventService, text.c_str()};
  ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 2, 0, strings, nullptr);
  DeregisterEventSource(source);
}

int AppendLine(const Format& format, const char* textFormat, va_list args) {
  // O_APPEND makes the system place each write at the current end of the file, whoever else has it
  // open.
  int fd = ::open(HostPathOfAnsi(FilePath(format)).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    ReportEvent(format, kOpenFailed);
    return -1;
  }
  // Formatted only once the file is open. It uses up args, so the caller must not read the list
  // again.
  std::string message = Message(format, textFormat, args);
  std::string line = TimePrefix(format) + message + "\r\n";
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
  return 0;
}

}  // namespace dailylog
