// The back-end of PKCS#11 key types (interface type 3): the shared token walker, plus the token
// list, certificate entries with the vendor container attribute, and the SO and user PIN calls.
#pragma once

#include <memory>

#include "certactivex/operation/Operation.h"
#include "deridodazuv/p11/Pkcs11Listener.h"
#include "deridodazuv/p11/Pkcs11Walker.h"

namespace certactivex {

class PKCSOperation : public Operation {
 public:
  explicit PKCSOperation(int interfaceType) : Operation(interfaceType) {}
  ~PKCSOperation() override;
  int Initilize(const std::string& keyTypeName, const std::string& dllName, const std::string& extraPath) override;
  int Release() override;
  int StartListenKey() override;
  int StopListenKey() override;
  int ListenKeyDevEventChange() override;
  int GetDevCount() override;
  std::vector<KeyDeviceInfo> GetKeyEquipmentInfo() override;
  int EnumCertCallback(bool (*callback)(CCertificate* certificate, UsbKey* owner)) override;
  int EnumAllCertCallback(CertEntryCallback callback) override;
  int GetAllCertCount() override;
  std::string GetAllCertBase64(const std::string& separator) override;
  std::u16string GetAllCertGivenInfo(const std::u16string& separator) override;
  bool ExistCertSerialNumber(const std::u16string& serialNumber) override;
  int ChangeUsePinByCertSerialNum(const std::u16string& serialNumber, const std::u16string& oldPin,
                                  const std::u16string& newPin, int* retries) override;
  int GetEmptyContainer() override;
  int DelEmptyContainer(const std::u16string& pin, int* deleted, int* retries) override;
  int FindCertForChangePin(const std::u16string& serialNumber) override;
  int InitUserPin(const std::string& adminPin, const std::string& newPin, int* retries) override;
  int InitKeyUserPin(const std::string& serialNumber, const std::string& adminPin, const std::string& newPin,
                     int* retries) override;
  int VerifyUserPin(const std::string& pin, int* retries) override;
  int GetAllCert(KeyCertList* entries) override;

 private:
  // The session of the first present slot logged in as userType with pin; 0 or the failing step's code.
  int LoginFirstSlot(CK_USER_TYPE userType, const std::string& pin, int sessionFailure, int loginFailure,
                     const std::function<int(CK_SESSION_HANDLE)>& then);

  HMODULE libraryHandle_ = nullptr;
  std::unique_ptr<deridodazuv::Pkcs11Walker> walker_;
  deridodazuv::Pkcs11Listener listener_{keyTypeName_, dllName_};
};

}  // namespace certactivex
