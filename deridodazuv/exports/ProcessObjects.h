// The process-wide objects of the C interface, made on first use and freed at an unload, never at exit.
#pragma once

#include <atomic>

class SqliteDbCfg;
class UsbKeyMgr;

namespace deridodazuv {

SqliteDbCfg& ProcessConfig();
UsbKeyMgr& ProcessKeyManager();
// The one last error of the C interface (not per thread).
std::atomic<int>& ProcessLastError();

}  // namespace deridodazuv
