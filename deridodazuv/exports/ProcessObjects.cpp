#include "deridodazuv/exports/ProcessObjects.h"

#include <openssl/crypto.h>

#include "deridodazuv/config/ConfigDbConnection.h"
#include "deridodazuv/config/SqliteDbCfg.h"
#include "deridodazuv/keymanager/UsbKeyMgr.h"
#include "deridodazuv/logger/Log.h"
#include "deridodazuv/rootcert/RootCertStore.h"
#include "platform/keep_loaded_at_exit.h"
#include "platform/process_end.h"

namespace deridodazuv {

namespace {

// Made on first use and freed only at an unload: at process exit the host's threads may still be in
// the exports, so the objects stay with the process.
SqliteDbCfg* g_config = nullptr;
UsbKeyMgr* g_keyManager = nullptr;

// OpenSSL's own exit handler frees its locks and tables under the threads still in the exports: the
// library's load starts it without one, unless the host started it before.
__attribute__((constructor)) void StartOpenSslWithoutExitHandler() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

// The library's unload: the key manager (its listeners and back-ends), the root store, the
// configuration, the logger's writer and the database connection, in that order. Nothing at process
// exit, when the library also stays mapped (keep_loaded_at_exit.h).
__attribute__((destructor)) void FreeProcessObjects() {
  if (platform::ProcessIsEnding()) return;
  delete g_keyManager;
  RootCertStore::FreeInstance();
  delete g_config;
  Log::ShutdownIfMade();
  ConfigDbConnection::FreeInstance();
}

}  // namespace

SqliteDbCfg& ProcessConfig() {
  static SqliteDbCfg* const config = g_config = new SqliteDbCfg;
  return *config;
}

UsbKeyMgr& ProcessKeyManager() {
  static UsbKeyMgr* const manager = g_keyManager = new UsbKeyMgr;
  return *manager;
}

std::atomic<int>& ProcessLastError() {
  static std::atomic<int> lastError{0};
  return lastError;
}

}  // namespace deridodazuv
