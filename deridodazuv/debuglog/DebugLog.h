// The daily debug file beside the host program: one time-stamped line per call, in the ANSI code page.
#pragma once

#include <string>

namespace deridodazuv {

// The host program's folder (cut before its last separator), no trailing separator.
std::string ModuleDirectory();

// Appends one line to "<folder>\CertDLL<yyyymmdd>.log" (the control: "CertActiveX..."); 0, or -1 when
// the file cannot be opened, which leaves one event-log entry instead.
int WriteDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace deridodazuv
