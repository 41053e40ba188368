#include "deridodazuv/debuglog/DebugLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "deridodazuv/base/AnsiPath.h"
#include "deridodazuv/base/Flavour.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/module.h"
#include "platform/paths.h"

namespace deridodazuv {

namespace {

const char kEventSource[] = "DeriDodazuvDll";
const char kEventService[] = "TarnCertService";
const char kEventOpenFailed[] = "\xB4\xF2\xBF\xAA\xC2\xB7\xBE\xB6\xCA\xA7\xB0\xDC";  // "open path failed", GBK
const char kFullWidthColon[] = "\xA3\xBA";                                           // U+FF1A, GBK

void ReportOpenFailure() {
  HANDLE source = RegisterEventSourceA(nullptr, kEventSource);
  if (!source) return;
  LPCSTR strings[] = {kEventService, kEventOpenFailed};
  ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 2, 0, strings, nullptr);
  DeregisterEventSource(source);
}

// The whole line: time prefix, message cut to the flavour's room, CR LF.
std::string FormatDebugLine(const char* format, va_list args) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char timeText[100];
  std::snprintf(timeText, sizeof(timeText), "%04d/%02d/%02d %02d:%02d:%02d", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
  std::vector<char> prefix(kFlavour.debugPrefixRoom);
  std::snprintf(prefix.data(), prefix.size(), "%s%s ", timeText, kFullWidthColon);
  std::vector<char> message(kFlavour.debugMessageRoom);
  if (format) std::vsnprintf(message.data(), message.size(), format, args);
  return std::string(prefix.data()) + message.data() + "\r\n";
}

}  // namespace

std::string ModuleDirectory() {
  WCHAR path[MAX_PATH + 1] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::string narrow = WideToAnsi(std::u16string(path, length));
  size_t cut = narrow.find_last_of("\\/");
  return cut == std::string::npos ? narrow : narrow.substr(0, cut);
}

int WriteDebugLog(const char* format, ...) {
  SYSTEMTIME today;
  GetLocalTime(&today);
  char name[64];
  std::snprintf(name, sizeof(name), "\\%s%04d%02d%02d.log", kFlavour.debugLogName, today.wYear, today.wMonth,
                today.wDay);
  int fd = ::open(HostPathOfAnsi(ModuleDirectory() + name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    ReportOpenFailure();
    return -1;
  }
  va_list args;
  va_start(args, format);
  std::string line = FormatDebugLine(format, args);
  va_end(args);
  // One append per line, so that lines of concurrent callers never mix.
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
  return 0;
}

}  // namespace deridodazuv
