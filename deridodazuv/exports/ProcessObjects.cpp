#include "deridodazuv/exports/ProcessObjects.h"

#include <openssl/crypto.h>

#include "deridodazuv/config/SqliteDbCfg.h"
#include "deridodazuv/keymanager/UsbKeyMgr.h"

namespace deridodazuv {

namespace {

// OpenSSL's own exit handler frees its locks and tables under the threads still in the exports: the
// library's load starts it without one, unless the host started it before.
__attribute__((constructor)) void StartOpenSslWithoutExitHandler() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

}  // namespace

SqliteDbCfg& ProcessConfig() {
  static SqliteDbCfg* const config = new SqliteDbCfg;
  return *config;
}

UsbKeyMgr& ProcessKeyManager() {
  static UsbKeyMgr* const manager = new UsbKeyMgr;
  return *manager;
}

std::atomic<int>& ProcessLastError() {
  static std::atomic<int> lastError{0};
  return lastError;
}

}  // namespace deridodazuv
