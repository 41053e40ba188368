// One configured key type: its configuration row and the back-end that reaches its tokens. Each
// method forwards to one back-end operation; without a back-end it sets 2005 and answers its default.
#pragma once

#include <string>
#include <vector>

#include "deridodazuv/config/KeyBaseInfo.h"
#include "deridodazuv/errors/ErrorCode.h"
#include "platform/export.h"

class UsbKeyMgr;

namespace deridodazuv {
class Operation;
}

class SUITE_EXPORT_CLASS UsbKey {
 public:
  UsbKey(KeyBaseInfo& row, UsbKeyMgr* owner);
  ~UsbKey();
  // A key owns its back-end: it is never copied.
  UsbKey(const UsbKey&) = delete;
  UsbKey& operator=(const UsbKey&) = delete;

  deridodazuv::ErrorCode InitOperation();
  deridodazuv::ErrorCode ReleaseOperation();
  bool StartListenKey();
  bool StopListenKey();
  std::string GetKeyName();
  std::string GetKeyDriverId();
  bool ListenKeyDevEventChange();
  int GetDevCount();
  std::string GetAllCertBase64();
  std::u16string GetAllCertGivenInfo();
  int GetAllCertCount();
  bool ExistCertSerialNumber(const std::u16string& serial);
  deridodazuv::ErrorCode ChangeUsePinByCertSerialNum(const std::u16string& serial, const std::u16string& oldPin,
                                                     const std::u16string& newPin, int* retries);
  int GetEmptyContainer();
  int GetEmptyContainerEx(std::u16string& text);
  deridodazuv::ErrorCode DelEmptyContainer(const std::u16string& pin, int* deleted, int* retries);
  deridodazuv::ErrorCode DelEmptyContainerEx(const std::u16string& subject, const std::u16string& pin, int* deleted,
                                             int* retries);
  deridodazuv::ErrorCode VerifyRootCert(const std::u16string& serial);
  int GetErrorCode();
  std::string GetErrorMsg(int code);

  // Whether the key has a back-end; the key manager deletes it and clears the owner on release.
  bool HasOperation() const { return operation_ != nullptr; }
  __attribute__((visibility("hidden"))) void DeleteOperation();
  void ClearOwner() { owner_ = nullptr; }

 private:
  // The back-end, or null after setting the last error to 2005.
  __attribute__((visibility("hidden"))) deridodazuv::Operation* Backend();

  int lastError_ = 0;
  UsbKeyMgr* owner_;
  KeyBaseInfo row_;
  deridodazuv::Operation* operation_ = nullptr;
};
