// The log functions of the library's C interface.
#pragma once

#include "platform/export.h"
#include "platform/types.h"

// Thresholds of the database, file and console sinks; all 0 switches the logger off.
SUITE_EXPORT void logInit(int databaseLevel, int fileLevel, int consoleLevel);
// One message at level 0 (plain), 1 (Fatal) ... 5 (Info); the format is the host's, as printf's.
SUITE_EXPORT int logOutString(const WCHAR* module, const WCHAR* format, ...);
SUITE_EXPORT int outFatal(const WCHAR* module, const WCHAR* format, ...);
SUITE_EXPORT int outError(const WCHAR* module, const WCHAR* format, ...);
SUITE_EXPORT int outWarning(const WCHAR* module, const WCHAR* format, ...);
SUITE_EXPORT int outDebug(const WCHAR* module, const WCHAR* format, ...);
SUITE_EXPORT int outInfo(const WCHAR* module, const WCHAR* format, ...);
// An error record: row id, client id, error code, function code, module and format.
SUITE_EXPORT int outErrLog(const WCHAR* rowId, const WCHAR* clientId, const WCHAR* errCode, const WCHAR* funcCode,
                           const WCHAR* module, const WCHAR* format, ...);
