/*
 * Gives C callers variadic log functions, one for each level from 0 to 5, plus a set-up call and
 * an error entry with separate fields. The level functions share OutAtLevel, which hands a va_list
 * to the one Log instance. C++ exceptions stop here: the writing functions answer 0, or -1 after
 * an exception.
 */
#include "deridodazuv/exports/LogExports.h"

#include <cstdarg>
#include <string>

#include "deridodazuv/base/AnsiPath.h"
#include "deridodazuv/crash/CrashDumpHooks.h"
#include "deridodazuv/logger/Log.h"
#include "platform/crashdump.h"

using deridodazuv::AbsentIfEmpty;
using deridodazuv::AnsiOrEmpty;
using deridodazuv::Log;

namespace {

int OutAtLevel(uint32_t level, const WCHAR* module, const WCHAR* format, va_list args) {
  platform::ExportGuard guard(deridodazuv::OnHandleCrash);
  try {
    Log::Instance().OutLevel(level, module, format, args);
    return 0;
  } catch (...) {
    return -1;
  }
}


}  // namespace

// Each export must start its own va_list, because variadic arguments cannot be passed on as they
// are. OutAtLevel catches C++ exceptions, so va_end is reached on that path too.
#define LEVEL_EXPORT(name, level)                                \
  int name(const WCHAR* module, const WCHAR* format, ...) {      \
    va_list args;                                                \
    va_start(args, format);                                      \
    int result = OutAtLevel(level, module, format, args);        \
    va_end(args);                                                \
    return result;                                               \
  }

LEVEL_EXPORT(logOutString, 0)
LEVEL_EXPORT(outFatal, 1)
LEVEL_EXPORT(outError, 2)
LEVEL_EXPORT(outWarning, 3)
LEVEL_EXPORT(outDebug, 4)
LEVEL_EXPORT(outInfo, 5)

void logInit(int databaseLevel, int fileLevel, int consoleLevel) {
  try {
    Log::Instance().SetSwitches(static_cast<uint32_t>(databaseLevel), static_cast<uint32_t>(fileLevel),
                                static_cast<uint32_t>(consoleLevel));
  } catch (...) {
  }
}

int outErrLog(const WCHAR* rowId, const WCHAR* clientId, const WCHAR* errCode, const WCHAR* funcCode,
              const WCHAR* module, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int result = 0;
  platform::ExportGuard guard(deridodazuv::OnHandleCrash);
  try {
    // The converted strings stay in this array until OutErrLog has returned.
    std::string fields[6] = {AnsiOrEmpty(rowId), AnsiOrEmpty(clientId), AnsiOrEmpty(errCode), AnsiOrEmpty(funcCode), AnsiOrEmpty(module), AnsiOrEmpty(format)};
    Log::Instance().OutErrLog(AbsentIfEmpty(fields[0]), AbsentIfEmpty(fields[1]), AbsentIfEmpty(fields[2]),
                              AbsentIfEmpty(fields[3]), AbsentIfEmpty(fields[4]), AbsentIfEmpty(fields[5]), args);
  } catch (...) {
    result = -1;
  }
  // Placed after the handler so that it also runs when logging threw.
  va_end(args);
  return result;
}
