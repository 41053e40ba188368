// One key type within one call: its record, its back-end, its devices and container groups.
#pragma once

#include <boost/json.hpp>
#include <memory>
#include <string>
#include <vector>

#include "certactivex/config/KeyTypeInfo.h"
#include "certactivex/keymgr/ContainerGroup.h"
#include "certactivex/operation/Operation.h"

namespace certactivex {

class UsbKeyMgr;

class UsbKey {
 public:
  UsbKey(const KeyTypeInfo& keyInfo, UsbKeyMgr* owner);
  ~UsbKey();
  UsbKey(const UsbKey&) = delete;
  UsbKey& operator=(const UsbKey&) = delete;

  int InitOperation();
  int ReleaseOperation();
  // Appends the certificate objects to results; true for 0 and 2007 (no certificates).
  bool EnumCertInfo(boost::json::array* results);
  int EnumContainers(boost::json::array* groups);
  int GetKeyCountInfo(boost::json::array* devices);
  bool InitUserPin(const std::string& adminPin, const std::string& newPin);
  bool InitKeyUserPin(const std::string& serialNumber, const std::string& adminPin, const std::string& newPin);
  int VerifyUserPin(const std::string& pin, int* retries);
  bool DelKeyContainer(const std::string& container);
  int DelNullContainers();
  int OpenDev();
  int GetPlugState();
  const std::string& GetKeyName() const { return keyInfo_.keyTypeName; }
  KeyTypeInfo GetKeyBaseInfo() const { return keyInfo_; }
  int LastError() const { return lastError_; }
  bool HasOperation() const { return operation_ != nullptr; }

  // Files one entry under its device's group and container.
  void AddContainerInfo(const KeyCertEntry& entry);
  // Appends the certificate object of an entry to the listing of the running EnumCertInfo.
  void AppendCertResult(const KeyCertEntry& entry);

 private:
  std::vector<KeyDeviceInfo> devices_;
  std::vector<std::unique_ptr<ContainerGroup>> groups_;
  int lastError_ = 0;
  UsbKeyMgr* owner_;
  KeyTypeInfo keyInfo_;
  std::unique_ptr<Operation> operation_;
  boost::json::array* results_ = nullptr;  // the array CertInfoToJson fills during EnumCertInfo
};

}  // namespace certactivex
