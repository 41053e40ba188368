// The server's daily log: one line per call in "SignBenchCom_YYYYMMDD.log" beside the host program,
// with the event log as the fallback when the file cannot be opened.
#pragma once

#include <cstdarg>
#include <string>

namespace signcom {

// One line: local time stamp, "： ", the formatted message (at most 511 bytes), CR LF. 0 when the file
// was written, -1 when it could not be opened (the event log then gets "打开路径失败").
int WriteToLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
int WriteToLogV(const char* format, va_list args);

// One information entry of the source "SignBenchCom" with the strings "SignBenchCom" and text.
void WriteToEventLog(const std::u16string& text);

// The daily file for the current local date: the host program's folder, "/SignBenchCom_", the
// date as YYYYMMDD and ".log" (ANSI code page).
std::string DailyLogPath();

}  // namespace signcom
