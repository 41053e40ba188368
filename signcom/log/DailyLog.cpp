#include "signcom/log/DailyLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/debug.h"
#include "platform/module.h"
#include "signcom/text/TextUtil.h"

namespace signcom {

namespace {

const char16_t kEventSource[] = u"SignBenchCom";
const char16_t kOpenFailed[] = u"打开路径失败";
const char16_t kMessageTooLong[] = u"WriteToLog _vscprintf str count out";
const char kFullWidthColon[] = "\xA3\xBA ";  // U+FF1A in GBK, then a blank
constexpr size_t kMessageRoom = 512;         // 511 bytes and the terminator

std::string HostFolder() {
  WCHAR path[MAX_PATH + 1] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::u16string wide(path, length);
  size_t cut = wide.find_last_of(u"\\/");
  if (cut != std::u16string::npos) wide.resize(cut);
  return WideToAnsi(wide);
}

std::string TimePrefix() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[80];
  std::snprintf(text, sizeof(text), "%04d/%02d/%02d %02d:%02d:%02d:%03d%s", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, kFullWidthColon);
  return text;
}

std::string FormatMessage(const char* format, va_list args) {
  if (!format) return std::string();
  va_list measure;
  va_copy(measure, args);
  int needed = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (needed > static_cast<int>(kMessageRoom) - 1) WriteToEventLog(kMessageTooLong);
  char message[kMessageRoom];
  message[0] = '\0';
  std::vsnprintf(message, sizeof(message), format, args);
  return message;
}

}  // namespace

std::string DailyLogPath() {
  SYSTEMTIME today;
  GetLocalTime(&today);
  char name[40];
  std::snprintf(name, sizeof(name), "/SignBenchCom_%04d%02d%02d.log", today.wYear, today.wMonth, today.wDay);
  return HostFolder() + name;
}

void WriteToEventLog(const std::u16string& text) {
  HANDLE source = RegisterEventSourceW(nullptr, kEventSource);
  if (!source) return;
  LPCWSTR strings[] = {kEventSource, text.c_str()};
  ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 2, 0, strings, nullptr);
  DeregisterEventSource(source);
}

int WriteToLogV(const char* format, va_list args) {
  int fd = ::open(HostPathOfAnsi(DailyLogPath()).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    WriteToEventLog(kOpenFailed);
    return -1;
  }
  std::string message = FormatMessage(format, args);
  std::string line = TimePrefix() + message + "\r\n";
  // One append per line: lines of concurrent writers never mix.
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
  return 0;
}

int WriteToLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = WriteToLogV(format, args);
  va_end(args);
  return result;
}

}  // namespace signcom
