// The work behind the control's methods: each named key type becomes a key object with its back-end
// for one operation and is freed before the call returns. Key-type names, PINs and container texts
// are narrow ANSI; JSON answers are UTF-8.
#pragma once

#include <memory>
#include <string>

#include "certactivex/config/KeyTypeInfo.h"
#include "certactivex/keymgr/UsbKey.h"

namespace certactivex {

class UsbKeyMgr {
 public:
  UsbKeyMgr() = default;
  UsbKeyMgr(const UsbKeyMgr&) = delete;
  UsbKeyMgr& operator=(const UsbKeyMgr&) = delete;

  std::string EnumKeyCertInfo(const std::string& keyTypes);
  std::string EnumKeyCount(const std::string& keyTypes);
  std::string EnumKeyContainers(const std::string& keyTypes);
  std::string VerifyUserPin(const std::string& keyType, const std::string& pin);
  bool InitUserPin(const std::string& keyType, const std::string& adminPin, const std::string& newPin);
  bool InitKeyUserPin(const std::string& keyType, const std::string& serialNumber, const std::string& adminPin,
                      const std::string& newPin);
  bool DelKeyContainer(const std::string& keyType, const std::string& container);
  // 1 deleted, 0 failed, 2 nothing to do.
  int DelNullContainers(const std::string& keyTypes);
  unsigned GetPlugState();
  // Twelve lower-case hex digits of the first up adapter with a 6-byte address; empty without one.
  std::string GetMac();
  // Opens the devices of "TarnOxbry" and keeps them until the next call; 0 without a back-end.
  unsigned OpenTarnOxbryDev();

  std::unique_ptr<UsbKey> InitUsbKey(const std::string& keyTypeName);
  std::unique_ptr<UsbKey> CreateUsbKey(const KeyTypeInfo& record);
  bool FreeUsbKey(std::unique_ptr<UsbKey> key);
  int LastError() const { return lastError_; }

  // Releases the devices OpenTarnOxbryDev keeps.
  static void ReleaseKeptDevices();

 private:
  bool RunKeyOperation(const std::string& keyType, bool (*operation)(UsbKey*, const std::string*),
                       const std::string* args);

  int lastError_ = 0;
  UsbKey* currentKey_ = nullptr;
};

}  // namespace certactivex
