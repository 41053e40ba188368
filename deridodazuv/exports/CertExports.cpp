/*
 * Answers the C interface by passing calls to the process-wide configuration, key manager and root
 * certificate store. Cert_Init fills these from the database and starts the listener; later calls
 * find a key by driver id or certificate serial and let it do the work. Most bodies run in
 * RunInExportFrame, which turns a C++ exception into the failure value given as its first
 * argument. The detailed outcome goes to the process-wide last error, which GetErrorCode reads.
 */
#include "deridodazuv/exports/CertExports.h"

#include <string>
#include <vector>

#include "deridodazuv/base/AnsiPath.h"
#include "deridodazuv/base/OutputBuffer.h"
#include "deridodazuv/config/SqliteDbCfg.h"
#include "deridodazuv/crash/CrashDumpHooks.h"
#include "deridodazuv/exports/ExportFrame.h"
#include "deridodazuv/exports/ProcessObjects.h"
#include "deridodazuv/keymanager/UsbKey.h"
#include "deridodazuv/keymanager/UsbKeyMgr.h"
#include "deridodazuv/logger/Log.h"
#include "deridodazuv/rootcert/RootCertStore.h"
#include "platform/codepage.h"

using deridodazuv::Log;
using deridodazuv::ProcessConfig;
using deridodazuv::ProcessKeyManager;
using deridodazuv::ProcessLastError;
using deridodazuv::RunInExportFrame;

int nDeriDodazuv = 0;

namespace {

void SetLastErrorCode(int code) { ProcessLastError() = code; }

// The text with its terminator, only when out holds it with at least one byte to spare; otherwise
// 2023 and 0, the buffer untouched.
int CopyOut(const std::u16string& text, WCHAR* out, unsigned int outBytes, int result) {
  if (deridodazuv::CopyTextOut(text, out, outBytes)) return result;
  SetLastErrorCode(deridodazuv::ERR_BUFFER);
  return 0;
}

std::u16string AnsiToWide(const std::string& text) { return platform::MultiByteToWide(CP_ACP, text); }

// Leaves the last error to its caller, for which a null id and an unknown id look the same.
UsbKey* KeyByDriverId(const WCHAR* keyDriverId) {
  if (!keyDriverId) return nullptr;
  return ProcessKeyManager().GetUsbKeyByKeyDriverId(deridodazuv::WideToAnsi(keyDriverId));
}

void BuildRootStore() {
  ProcessConfig().LoadRootCertData();
  std::vector<RootCertInfo> rows;
  ProcessConfig().GetAllRootCertInfo(rows);
  deridodazuv::RootCertStore::Instance().Load(rows);
}

// The order matters: the database must be open before key rows and root certificates are read, and
// the keys are added before the listener starts. A null path answers false with last error 0.
bool InitBody(const WCHAR* dbPath) {
  SetLastErrorCode(0);
  if (!dbPath) return false;
  SqliteDbCfg& config = ProcessConfig();
  std::string path = deridodazuv::WideToAnsi(dbPath);
  int result = config.InitSqliteDB(path);
  if (result != 0) return SetLastErrorCode(result), false;
  Log::Instance().SetSwitches(10, 0, 10);
  Log::Instance().OutInfo("Cert_Init", "Cert DB path=%s", path.c_str());
  result = config.LoadKeyBaseData();
  if (result != 0) return SetLastErrorCode(result), false;
  std::vector<KeyBaseInfo> rows;
  config.GetAllBaseInfo(rows);
  Log::Instance().OutInfo("Cert_Init", "Cert DB base info count=%d", static_cast<int>(rows.size()));
  UsbKeyMgr& manager = ProcessKeyManager();
  for (KeyBaseInfo& row : rows) {
    UsbKey* key = manager.InitUsbKey(row);
    if (!key) {
      SetLastErrorCode(manager.GetErrorCode());
      // One key that cannot be set up does not stop the others, so Cert_Init can return true while
      // the last error holds that key's code.
      continue;
    }
    Log::Instance().OutInfo("Cert_Init", "Cert Mgr Add Key Info Name=%s", row.key_name.c_str());
    manager.AddUsbKey(key);
  }
  if (!manager.StartListen()) return SetLastErrorCode(deridodazuv::ERR_START_LISTEN), false;
  BuildRootStore();
  return true;
}

// Returns the number of certificates, not the text length. A 0 needs the last error beside it:
// 2006 for an unknown key, 2023 for a buffer that is too small, 0 for a key that counts no
// certificates.
int AllCertText(const WCHAR* keyDriverId, WCHAR* out, unsigned int outBytes, bool base64) {
  SetLastErrorCode(0);
  UsbKey* key = KeyByDriverId(keyDriverId);
  if (!key) return SetLastErrorCode(deridodazuv::ERR_PARAMETER), 0;
  std::u16string text = base64 ? AnsiToWide(key->GetAllCertBase64()) : key->GetAllCertGivenInfo();
  return CopyOut(text, out, outBytes, key->GetAllCertCount());
}

// The key that holds a certificate with the serial, or null after setting 2006.
UsbKey* KeyBySerial(const std::u16string& serial) {
  UsbKey* key = ProcessKeyManager().GetKeyByCertSerialNumber(serial);
  if (!key) SetLastErrorCode(deridodazuv::ERR_PARAMETER);
  return key;
}

}  // namespace

bool Cert_Init(const WCHAR* dbPath) {
  return RunInExportFrame(false, [&] { return InitBody(dbPath); });
}

// The failure answer is true as well, so an exception shows only in the last error.
bool Cert_Release() {
  return RunInExportFrame(true, [] {
    SetLastErrorCode(0);
    deridodazuv::RootCertStore::Instance().Release();
    ProcessKeyManager().ReleaseUsbKey();
    return true;
  });
}

bool Cert_GetDevChanged() {
  return RunInExportFrame(false, [] {
    SetLastErrorCode(0);
    std::vector<std::string> names;
    return ProcessKeyManager().ListenUsbKeyDevChanged(names) > 0;
  });
}

int Cert_GetKeyUsing(WCHAR* out, unsigned int outBytes) {
  return RunInExportFrame(0, [&] {
    SetLastErrorCode(0);
    std::vector<std::string> ids;
    int sum = ProcessKeyManager().GetUsbKeyUsingList(ids);
    // With no key in use the buffer is not written, so the caller must go by the returned 0.
    if (sum == 0) return 0;
    std::u16string text;
    // Every id is followed by the separator, the last one too: ids A and B give "A||B||".
    for (const std::string& id : ids) text += AnsiToWide(id) + u"||";
    return CopyOut(text, out, outBytes, sum);
  });
}

int Cert_GetAllKeyCert(const WCHAR* keyDriverId, WCHAR* out, unsigned int outBytes) {
  return RunInExportFrame(0, [&] { return AllCertText(keyDriverId, out, outBytes, true); });
}

int Cert_GetAllCertGivenInfo(const WCHAR* keyDriverId, WCHAR* out, unsigned int outBytes) {
  return RunInExportFrame(0, [&] { return AllCertText(keyDriverId, out, outBytes, false); });
}

bool Cert_ChangeUserPin(const WCHAR* serial, const WCHAR* oldPin, const WCHAR* newPin, int* retries) {
  return RunInExportFrame(false, [&] {
    // Tested before the strings are used, since building the serial's std::u16string from a null
    // pointer is undefined.
    if (!serial || !oldPin || !newPin) return SetLastErrorCode(deridodazuv::ERR_PARAMETER), false;
    SetLastErrorCode(0);
    UsbKey* key = KeyBySerial(serial);
    if (!key) return false;
    int result = key->ChangeUsePinByCertSerialNum(serial, oldPin, newPin, retries);
    SetLastErrorCode(result);
    return result == 0;
  });
}

// Does not reset the last error, so after this call GetErrorCode may still give an earlier code.
int Cert_CheckEmptyContainer() {
  return RunInExportFrame(0, [] {
    std::vector<std::string> names;
    return ProcessKeyManager().GetEmptyContainerUsbKey(names);
  });
}

int Cert_CheckEmptyContainerEx(WCHAR* out, unsigned int outBytes) {
  return RunInExportFrame(0, [&] {
    std::u16string text;
    int sum = ProcessKeyManager().GetEmptyContainerUsbKeyEx(text);
    return CopyOut(text, out, outBytes, sum);
  });
}

bool Cert_DelEmptyContainer(const WCHAR* pin, int* deleted, int* retries) {
  return RunInExportFrame(false, [&] {
    if (!pin) return SetLastErrorCode(deridodazuv::ERR_PARAMETER), false;
    std::vector<std::string> names;
    int result = ProcessKeyManager().DelEmptyContainerUsbKey(names, pin, deleted, retries);
    // The manager's code, 0 included, becomes the last error, so nothing is cleared beforehand.
    SetLastErrorCode(result);
    return result == 0;
  });
}

bool Cert_DelEmptyContainerEx(const WCHAR* subject, const WCHAR* pin, int* deleted, int* retries) {
  return RunInExportFrame(false, [&] {
    if (!subject || !pin) return SetLastErrorCode(deridodazuv::ERR_PARAMETER), false;
    int result = ProcessKeyManager().DelEmptyContainerUsbKeyEx(subject, pin, deleted, retries);
    SetLastErrorCode(result);
    return result == 0;
  });
}

bool Cert_VerifyRootCert(const WCHAR* serial) {
  return RunInExportFrame(false, [&] {
    if (!serial) return SetLastErrorCode(deridodazuv::ERR_PARAMETER), false;
    SetLastErrorCode(0);
    UsbKey* key = KeyBySerial(serial);
    if (!key) return false;
    int result = key->VerifyRootCert(serial);
    SetLastErrorCode(result);
    return result == 0;
  });
}

// Runs outside RunInExportFrame: the answer is 0 on every path, and an exception is dropped
// without setting the last error.
int Cert_Try(const char* fileName) {
  try {
    if (!fileName) return 0;
    if (X509* certificate = deridodazuv::LoadRootCertFile(fileName)) {
      deridodazuv::RootCertStore::Instance().Verify(certificate);
      X509_free(certificate);
    }
  } catch (...) {
  }
  return 0;
}

void Cert_CrashInspector() {
  try {
    deridodazuv::CrashDumpHooks::EnableAutoDump();
  } catch (...) {
  }
}

void Cert_CrashInspectorHang() { deridodazuv::CrashDumpHooks::RequestHangDump(); }

int GetErrorCode() { return ProcessLastError(); }

// Reloads the root certificates as a side effect and answers 42 whether or not that worked.
int fnDeriDodazuv() {
  try {
    BuildRootStore();
  } catch (...) {
  }
  return 42;
}
