// The token back-end interface of the control: 28 slots in order, with the base behaviour a back-end
// inherits, the driver folder rule and the two container operations over the key type's CSP.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "certactivex/operation/KeyDeviceInfo.h"
#include "platform/types.h"

namespace certactivex {

class Operation {
 public:
  explicit Operation(int interfaceType);
  virtual ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  virtual int Initilize(const std::string& keyTypeName, const std::string& dllName, const std::string& extraPath);
  virtual int Release();
  virtual bool IsInitilized();
  virtual int StartListenKey();
  virtual int StopListenKey();
  virtual int ListenKeyDevEventChange();
  virtual int OpenDev();
  virtual int GetDevCount();
  virtual std::vector<KeyDeviceInfo> GetKeyEquipmentInfo();
  virtual int EnumCertCallback(bool (*callback)(CCertificate* certificate, UsbKey* owner));
  virtual int EnumAllCertCallback(CertEntryCallback callback);
  virtual int GetAllCertCount();
  virtual std::string GetAllCertBase64(const std::string& separator);
  virtual std::u16string GetAllCertGivenInfo(const std::u16string& separator);
  virtual bool ExistCertSerialNumber(const std::u16string& serialNumber);
  virtual int ChangeUsePinByCertSerialNum(const std::u16string& serialNumber, const std::u16string& oldPin,
                                          const std::u16string& newPin, int* retries);
  virtual int FindCertForVerifyPin(const std::u16string& serialNumber);
  virtual int GetEmptyContainer();
  virtual int DelEmptyContainer(const std::u16string& pin, int* deleted, int* retries);
  virtual int FindCertForChangePin(const std::u16string& serialNumber);
  virtual int InitUserPin(const std::string& adminPin, const std::string& newPin, int* retries);
  virtual int InitKeyUserPin(const std::string& serialNumber, const std::string& adminPin, const std::string& newPin,
                             int* retries);
  virtual int VerifyUserPin(const std::string& pin, int* retries);
  virtual int DelKeyContainer(const std::string& container);
  virtual int GetPlugState();
  virtual int DelNullContainers();
  // Every back-end provides it; the caller owns the entries.
  virtual int GetAllCert(KeyCertList* entries) = 0;

  void SetOwner(UsbKey* owner) { owner_ = owner; }
  UsbKey* Owner() const { return owner_; }
  // The host program's folder, "\drivelib\", then extraPath and "\" when it is not empty.
  std::u16string GetDriverFolder() const;
  // Two upper-case hex digits per byte, no separators.
  static std::string BytesToHex(const BYTE* bytes, size_t count);

 protected:
  // EnumAllCertCallback over GetAllCert, as every back-end that lists certificates does it.
  int EnumEntries(CertEntryCallback callback);

  int interfaceType_;
  std::string keyTypeName_;
  std::string dllName_;
  std::string extraPath_;
  bool loaded_ = false;
  // The plug code, shared with the event threads that write it: a thread given up on may write it
  // after this object is gone.
  std::shared_ptr<std::atomic<int>> plugEvent_ = std::make_shared<std::atomic<int>>(0);
  std::string modulePath_;
  UsbKey* owner_ = nullptr;
};

}  // namespace certactivex
