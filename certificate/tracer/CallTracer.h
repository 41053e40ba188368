// The process-wide writer of "Call Before: " and "Call After: " lines around every system call of the
// certificate wrapper. Lines go to the debugger output (OutputDebugStringW).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "certificate/tracer/TraceArgs.h"
#include "platform/types.h"

class CCallTracer {
 public:
  // The process's tracer, created on first use.
  static CCallTracer& Instance();

  // Both return the number of kept lines (0 when disabled or when keep mode is off).
  int CallBefore(const WCHAR* function, const CTraceArgs& args, const WCHAR* sourcePath, int line);
  int CallAfter(const WCHAR* function, const CTraceArgs& args, const WCHAR* sourcePath, int line);

  // prefix + function + "(" + entries "name[type]=value" joined by ", " + ");"
  static std::u16string FormatCall(const std::u16string& prefix, const WCHAR* function, const CTraceArgs& args);
  // Local time as "[yyyy-mm-dd hh:mm:ss:mmm]".
  static std::u16string TimeStamp();

 private:
  CCallTracer() = default;
  std::u16string Prefix(const char* word, const WCHAR* sourcePath, int line) const;
  int Emit(const std::u16string& text);

  std::vector<std::u16string> keptLines_;
  int sourceLocationMode_ = 0;
  int enabled_ = 1;
  int keepMode_ = 0;
  // Shared by all threads without a lock; atomic so that concurrent calls stay defined.
  std::atomic<DWORD> startTick_{0};
};
