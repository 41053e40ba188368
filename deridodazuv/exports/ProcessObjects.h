// The process-wide objects of the C interface, made on first use. The library is resident: an unload
// leaves them as they are, and at process exit, beside the host's threads that may still be in the
// exports, nothing frees, closes or stops them; only the logger writes out what it holds (Log.cpp).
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
