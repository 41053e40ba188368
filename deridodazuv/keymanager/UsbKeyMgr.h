// The key manager: one key per configured key type, in byte-wise order of key_driver_id. Each
// question of the C interface runs over all key types and adds up their answers. Not thread-safe.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "deridodazuv/config/KeyBaseInfo.h"
#include "deridodazuv/errors/ErrorCode.h"
#include "platform/export.h"

class UsbKey;
struct IEnrollControl;

class SUITE_EXPORT_CLASS UsbKeyMgr {
 public:
  UsbKeyMgr();
  ~UsbKeyMgr();
  // The manager owns its keys and its enrolment object: it is never copied.
  UsbKeyMgr(const UsbKeyMgr&) = delete;
  UsbKeyMgr& operator=(const UsbKeyMgr&) = delete;

  UsbKey* InitUsbKey(KeyBaseInfo& row);
  bool AddUsbKey(UsbKey* key);
  void ReleaseUsbKey();
  int ReleaseUsbKey(const std::string& keyDriverId);
  bool StartListen();
  UsbKey* GetUsbKeyByKeyDriverId(const std::string& keyDriverId);
  int ListenUsbKeyDevChanged(std::vector<std::string>& names);
  int GetUsbKeyUsingList(std::vector<std::string>& ids);
  UsbKey* GetKeyByCertSerialNumber(const std::u16string& serial);
  int GetEmptyContainerUsbKey(std::vector<std::string>& names);
  int GetEmptyContainerUsbKeyEx(std::u16string& text);
  deridodazuv::ErrorCode DelEmptyContainerUsbKey(std::vector<std::string>& names, const std::u16string& pin,
                                                 int* deleted, int* retries);
  deridodazuv::ErrorCode DelEmptyContainerUsbKeyEx(const std::u16string& subject, const std::u16string& pin,
                                                   int* deleted, int* retries);
  // Enrolment bring-up with fixed test data; a failing COM status reaches the caller as _com_error.
  bool InitEnroll();
  bool CreateRequest();
  bool InstallCert();
  void TestLog();
  void TestVerifyRootCert(const std::string& path);
  int GetErrorCode();
  std::string GetErrorMsg(int code);

 private:
  __attribute__((visibility("hidden"))) void DeleteKey(UsbKey* key);

  int lastError_ = 0;
  std::map<std::string, UsbKey*> keys_;
  IEnrollControl* enroll_ = nullptr;
  int comInitialisations_ = 0;  // CoInitialize calls of InitEnroll that succeeded
};
