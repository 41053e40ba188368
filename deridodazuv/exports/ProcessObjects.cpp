#include "deridodazuv/exports/ProcessObjects.h"

#include "deridodazuv/config/SqliteDbCfg.h"
#include "deridodazuv/keymanager/UsbKeyMgr.h"

namespace deridodazuv {

SqliteDbCfg& ProcessConfig() {
  static SqliteDbCfg config;
  return config;
}

UsbKeyMgr& ProcessKeyManager() {
  static UsbKeyMgr manager;
  return manager;
}

std::atomic<int>& ProcessLastError() {
  static std::atomic<int> lastError{0};
  return lastError;
}

}  // namespace deridodazuv
