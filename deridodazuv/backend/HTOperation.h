// The library's back-end for key types of use_dll_type 4: a token maker's HS library from the
// driver folder, walked through the shared HS walker, with its device-change procedures registered
// for the back-end's life.
#pragma once

#include <atomic>

#include "deridodazuv/backend/Operation.h"
#include "deridodazuv/hs/HsLibrary.h"
#include "deridodazuv/hs/HsWalker.h"

namespace deridodazuv {

class HTOperation : public Operation {
 public:
  HTOperation() : walker_(library_.api) {}
  ~HTOperation() override;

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
  int GetEmptyContainerEx(std::vector<std::u16string>& subjects) override;
  int DelEmptyContainer(const std::u16string& pin, int* deleted, int* retries) override;
  int DelEmptyContainerEx(const std::u16string& subject, const std::u16string& pin, int* deleted,
                          int* retries) override;
  int VerifyRootCert(const std::u16string& serial) override;

 private:
  // Registers the device-change procedures for every reader listed now; a failure is silent.
  void SetDevChgEvent();
  void ResponseDevEvent();
  // The subject, reversed order, of a container's selector-2 certificate; empty when none parses.
  std::u16string KeyPairSubject(HS_HANDLE device, const std::string& container) const;
  // HSVerifyUserPin, then HSDelContainer for each name with its record; the number deleted, or -1
  // when the PIN is refused (retries then receives the library's count).
  int DeleteWithPin(HS_HANDLE device, const std::string& pin, const std::vector<std::string>& names, const char* record,
                    int* retries) const;

  HsLibrary library_;
  HsWalker walker_;
  std::atomic<bool> changed_{false};
};

}  // namespace deridodazuv
