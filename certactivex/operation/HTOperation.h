// The control's back-end for key types of interface type 4: a token maker's HS library loaded by
// its name, walked through the shared HS walker.
#pragma once

#include <atomic>

#include "certactivex/operation/Operation.h"
#include "deridodazuv/hs/HsLibrary.h"
#include "deridodazuv/hs/HsWalker.h"

namespace certactivex {

class HTOperation : public Operation {
 public:
  explicit HTOperation(int interfaceType) : Operation(interfaceType), walker_(library_.api) {}
  ~HTOperation() override;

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

  // Registers InsertProc and RemoveProc for every listed reader; false at the first failure.
  bool SetDevChgEvent();
  // Records a device event: 1 a token arrived, 2 one left.
  void ResponseDevEvent(int code);

 private:
  // The first reader's token in a session: 2008 without one, connectFailed or 2028 when the session
  // does not open, else work's code.
  int OnFirstToken(int connectFailed, const std::function<int(HS_HANDLE)>& work);

  deridodazuv::HsLibrary library_;
  deridodazuv::HsWalker walker_;
  std::atomic<bool> changed_{false};
};

}  // namespace certactivex
