// The back-end of key types reached through a PKCS#11 module: token and certificate queries over
// the shared walker, PIN change by certificate serial, root checks and slot-event polling.
#pragma once

#include <memory>
#include <vector>

#include "certificate/object/Certificate.h"
#include "deridodazuv/backend/Operation.h"
#include "deridodazuv/p11/Pkcs11Listener.h"
#include "platform/module.h"

namespace deridodazuv {

class PKCSOperation : public Operation {
 public:
  ~PKCSOperation() override;
  int Initilize(const std::string& keyTypeName, const std::string& libraryName, const std::string& directory) override;
  int Release() override;
  int StartListenKey() override;
  int StopListenKey() override;
  int ListenKeyDevEventChange() override;
  int GetDevCount() override;
  int GetAllCertCount() override;
  std::string GetAllCertBase64(const std::string& separator) override;
  std::u16string GetAllCertGivenInfo(const std::u16string& separator) override;
  bool ExistCertSerialNumber(const std::u16string& serial) override;
  int ChangeUsePinByCertSerialNum(const std::u16string& serial, const std::u16string& oldPin,
                                  const std::u16string& newPin, int* retries) override;
  int GetEmptyContainer() override;
  int DelEmptyContainer(const std::u16string& pin, int* deleted, int* retries) override;
  int VerifyRootCert(const std::u16string& serial) override;

  // The certificates on every present token; empty without a module.
  std::vector<CCertificate> ListTokenCerts();

 private:
  HMODULE libraryHandle_ = nullptr;
  std::unique_ptr<Pkcs11Walker> walker_;
  Pkcs11Listener listener_{keyTypeName_, libraryName_};
};

}  // namespace deridodazuv
