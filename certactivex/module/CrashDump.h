// The control's crash dump: an unhandled-exception filter that writes "DumpFile-<date>-<time>.dmp"
// through DbgHelp's MiniDumpWriteDump and then hands the exception to the filter it replaced.
#pragma once

namespace certactivex {

// Installs the filter once per process, keeping the filter it replaces.
void InstallCrashDumpFilter();
// Puts the replaced filter back when this one is still installed (at unload).
void RestoreCrashDumpFilter();

}  // namespace certactivex
