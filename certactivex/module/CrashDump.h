// The control's crash dump: an unhandled-exception filter that writes "DumpFile-<date>-<time>.dmp"
// into the current folder through DbgHelp's MiniDumpWriteDump, then hands the exception to the
// filter it replaced.
#pragma once

#include "platform/crashdump.h"

namespace certactivex {

// 1 when a dump file was written, -1 when DbgHelp.dll, its entry or the file is missing.
int WriteCrashDump(EXCEPTION_POINTERS* pointers);
// Installs the filter once per process, keeping the filter it replaces.
void InstallCrashDumpFilter();

}  // namespace certactivex
