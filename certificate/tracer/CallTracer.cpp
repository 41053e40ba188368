/*
 * Formats each traced call as one line before and one after it, then sends the line to the
 * debugger or keeps it in memory. CallBefore stores the tick count and CallAfter measures from the
 * latest stored one, so the two must be called as a pair, in that order.
 */
#include "certificate/tracer/CallTracer.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/debug.h"

namespace {

// The cast stops bytes from 0x80 up being sign-extended: 0xE9 becomes U+00E9, not U+FFE9.
std::u16string Ascii(const char* text) {
  std::u16string out;
  for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
  return out;
}

// The last component of a path, '\\' or '/' separated.
const WCHAR* FileNamePart(const WCHAR* path) {
  const WCHAR* name = path;
  for (const WCHAR* p = path; *p; ++p) {
    if (*p == u'\\' || *p == u'/') name = p + 1;
  }
  return name;
}

}  // namespace

CCallTracer& CCallTracer::Instance() {
  // Never destroyed, so that objects released during process exit can still trace.
  static CCallTracer* const instance = new CCallTracer();
  return *instance;
}

std::u16string CCallTracer::TimeStamp() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "[%04d-%02d-%02d %02d:%02d:%02d:%03d]", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  return Ascii(buffer);
}

std::u16string CCallTracer::FormatCall(const std::u16string& prefix, const WCHAR* function, const CTraceArgs& args) {
  std::u16string text = prefix;
  if (function) text += function;
  text += u"(";
  bool first = true;
  for (const CTraceArgs::Entry& entry : args.entries()) {
    if (!first) text += u", ";
    first = false;
    text += entry.name + u"[" + entry.type + u"]=" + entry.value;
  }
  text += u");";
  return text;
}

std::u16string CCallTracer::Prefix(const char* word, const WCHAR* sourcePath, int line) const {
  std::u16string prefix = Ascii(word);
  // Mode 0 gives "Call Before: "; any other mode gives the form "Call Before [time]
  // [File.cpp(12)]: ", with the directories cut off.
  if (!sourceLocationMode_) return prefix + u": ";
  char number[16];
  std::snprintf(number, sizeof(number), "%d", line);
  return prefix + u" " + TimeStamp() + u" [" + (sourcePath ? FileNamePart(sourcePath) : u"") + u"(" +
         Ascii(number) + u")]: ";
}

int CCallTracer::Emit(const std::u16string& text) {
  // Kept lines do not reach the debugger, and the result counts the new line too.
  if (keepMode_) {
    keptLines_.push_back(text);
    return static_cast<int>(keptLines_.size());
  }
  OutputDebugStringW(text.c_str());
  return 0;
}

int CCallTracer::CallBefore(const WCHAR* function, const CTraceArgs& args, const WCHAR* sourcePath, int line) {
  if (!enabled_) return 0;
  // Taken before the line is written, so TotalTime includes the cost of that output.
  startTick_ = GetTickCount();
  return Emit(FormatCall(Prefix("Call Before", sourcePath, line), function, args));
}

int CCallTracer::CallAfter(const WCHAR* function, const CTraceArgs& args, const WCHAR* sourcePath, int line) {
  if (!enabled_) return 0;
  char elapsed[32];
  // Unsigned subtraction survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 is 32 ms.
  std::snprintf(elapsed, sizeof(elapsed), "%d", static_cast<int>(GetTickCount() - startTick_.load()));
  return Emit(FormatCall(Prefix("Call After", sourcePath, line), function, args) + u", TotalTime is " +
              Ascii(elapsed) + u".");
}
