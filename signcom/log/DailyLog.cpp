/*
 * Binds the dailylog functions to this server's one format, so every entry point shares the same
 * file name, size limit and event source.
 */
#include "signcom/log/DailyLog.h"

#include "dailylog/DailyLogFile.h"

namespace signcom {

namespace {

constexpr dailylog::Format kLogFormat{"SignBenchCom_", true, 512, u"SignBenchCom", u"SignBenchCom",
                                      u"WriteToLog _vscprintf str count out"};

}  // namespace

std::string DailyLogPath() { return dailylog::FilePath(kLogFormat); }

void WriteToEventLog(const std::u16string& text) { dailylog::ReportEvent(kLogFormat, text); }

int WriteToLogV(const char* format, va_list args) { return dailylog::AppendLine(kLogFormat, format, args); }

int WriteToLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Kept in a variable because va_end must run before the function returns.
  int result = WriteToLogV(format, args);
  va_end(args);
  return result;
}

}  // namespace signcom
