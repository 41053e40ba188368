// The frame of an export: a fault inside it meets the guard dump and travels on to the host; a C++
// exception becomes the export's failure answer with last error 2005, or the database's code.
#pragma once

#include "deridodazuv/certdb/CppSQLite3Exception.h"
#include "deridodazuv/crash/CrashDumpHooks.h"
#include "deridodazuv/debuglog/DebugLog.h"
#include "deridodazuv/errors/ErrorCode.h"
#include "deridodazuv/exports/ProcessObjects.h"
#include "platform/crashdump.h"

namespace deridodazuv {

template <typename Result, typename Body>
Result RunInExportFrame(Result failure, Body body) {
  platform::ExportGuard guard(OnHandleCrash);
  try {
    return body();
  } catch (const CppSQLite3Exception& e) {
    WriteDebugLog("OnHandleCrash");
    ProcessLastError() = e.errorCode();
  } catch (...) {
    WriteDebugLog("OnHandleCrash");
    ProcessLastError() = ERR_UNKNOWN;
  }
  return failure;
}

}  // namespace deridodazuv
