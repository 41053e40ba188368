// The library's back-end for key types of use_dll_type 2: a GM/T 0016 SKF token library from the
// driver folder, walked through the shared SKF walker, with a device-event listener for its life.
#pragma once

#include <atomic>
#include <memory>

#include "deridodazuv/backend/Operation.h"
#include "deridodazuv/skfwalker/SkfLibrary.h"
#include "deridodazuv/skfwalker/SkfListener.h"
#include "deridodazuv/skfwalker/SkfWalker.h"
#include "platform/module.h"

namespace deridodazuv {

class SM2Operation : public Operation {
 public:
  SM2Operation();
  ~SM2Operation() override;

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
  int FindCertForVerifyPin(const std::u16string& serial, void* unused) override;
  int GetEmptyContainer() override;
  int GetEmptyContainerEx(std::vector<std::u16string>& subjects) override;
  int DelEmptyContainer(const std::u16string& pin, int* deleted, int* retries) override;
  int DelEmptyContainerEx(const std::u16string& subject, const std::u16string& pin, int* deleted,
                          int* retries) override;
  int VerifyRootCert(const std::u16string& serial) override;

 private:
  HMODULE LoadFromDriverFolder();
  // The subject of the container's signature certificate, reversed X.500 order; empty when none reads.
  std::u16string SignatureSubject(HCONTAINER container);

  SkfLibrary library_;
  SkfWalker walker_;
  SkfListener listener_;
  std::shared_ptr<std::atomic<bool>> changed_;
};

}  // namespace deridodazuv
