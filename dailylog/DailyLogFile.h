// A daily log file beside the host program: "<folder>/<stem>YYYYMMDD.log", one line per call, each
// the local time stamp, "： " (GBK), the formatted message and CR LF, appended in one write so that
// lines of concurrent writers never mix. A file that cannot be opened leaves an event-log entry.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace dailylog {

struct Format {
  const char* fileStem;          // the file name before the date
  bool milliseconds;             // the time stamp ends in ":mmm"
  size_t messageRoom;            // the message buffer, terminator included
  const char16_t* eventSource;   // registered event source of the fallback entries
  const char16_t* eventService;  // first string of each entry; the text is the second
  const char16_t* overlongText;  // entry for a message cut to the room; null: none
};

// The host program's folder (ANSI, cut before its last separator), no trailing separator.
std::string HostFolder();
// Today's file (ANSI path).
std::string FilePath(const Format& format);
// One information entry with the strings eventService and text.
void ReportEvent(const Format& format, const std::u16string& text);
// 0 when the line was written, -1 when the file could not be opened ("打开路径失败" in the event log).
int AppendLine(const Format& format, const char* textFormat, va_list args);

}  // namespace dailylog
