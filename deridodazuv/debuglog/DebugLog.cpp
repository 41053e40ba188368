/*
 * Passes each debug line, with one fixed format description, to the daily log writer and returns
 * that writer's result; the variadic arguments travel as a va_list that is ended before the
 * return.
 */
#include "deridodazuv/debuglog/DebugLog.h"

#include <cstdarg>

#include "dailylog/DailyLogFile.h"
#include "deridodazuv/base/Flavour.h"

namespace deridodazuv {

namespace {

constexpr dailylog::Format kDebugLogFormat{kFlavour.debugLogName, false, kFlavour.debugMessageRoom,
                                           u"DeriDodazuvDll", u"TarnCertService", nullptr};

}  // namespace

std::string ModuleDirectory() { return dailylog::HostFolder(); }

int WriteDebugLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = dailylog::AppendLine(kDebugLogFormat, format, args);
  va_end(args);
  return result;
}

}  // namespace deridodazuv
