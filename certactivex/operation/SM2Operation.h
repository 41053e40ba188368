// The control's back-end for key types of interface type 2: a GM/T 0016 SKF token library loaded at
// run time, walked through the shared SKF walker.
#pragma once

#include <atomic>
#include <memory>

#include "certactivex/operation/Operation.h"
#include "deridodazuv/skfwalker/SkfLibrary.h"
#include "deridodazuv/skfwalker/SkfListener.h"
#include "deridodazuv/skfwalker/SkfWalker.h"

namespace certactivex {

class SM2Operation : public Operation {
 public:
  explicit SM2Operation(int interfaceType);
  ~SM2Operation() override;

  int Initilize(const std::string& keyTypeName, const std::string& dllName, const std::string& extraPath) override;
  int Release() override;
  int StartListenKey() override;
  int StopListenKey() override;
  int ListenKeyDevEventChange() override;
  int OpenDev() override;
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
  int FindCertForVerifyPin(const std::u16string& serialNumber) override;
  int GetEmptyContainer() override;
  int DelEmptyContainer(const std::u16string& pin, int* deleted, int* retries) override;
  int FindCertForChangePin(const std::u16string& serialNumber) override;
  int InitUserPin(const std::string& adminPin, const std::string& newPin, int* retries) override;
  int InitKeyUserPin(const std::string& serialNumber, const std::string& adminPin, const std::string& newPin,
                     int* retries) override;
  int VerifyUserPin(const std::string& pin, int* retries) override;
  int DelKeyContainer(const std::string& container) override;
  int GetPlugState() override;
  int DelNullContainers() override;
  int GetAllCert(KeyCertList* entries) override;

 private:
  // The device and its first application that a first-device operation works on.
  struct Target {
    std::vector<DEVHANDLE> devices;
    std::vector<HAPPLICATION> applications;
  };
  // 0 with the target open, or the operation's code; serial selects the device when given.
  int OpenTarget(Target& target, const std::string* serial);
  void CloseTarget(Target& target);
  int ResetUserPin(const std::string* serial, const std::string& adminPin, const std::string& newPin, int* retries);

  // The listener's findings, shared with its thread.
  struct Events {
    std::atomic<bool> changed{false};
    std::atomic<int> last{0};
  };

  deridodazuv::SkfLibrary library_;
  deridodazuv::SkfWalker walker_;
  deridodazuv::SkfListener listener_;
  std::shared_ptr<Events> events_;
};

}  // namespace certactivex
