#include "certactivex/module/CrashDump.h"

namespace certactivex {

// The crash-dump group of the platform is not built yet: nothing is installed.
void InstallCrashDumpFilter() {}
void RestoreCrashDumpFilter() {}

}  // namespace certactivex
