// The back-end of CryptoAPI provider key types (interface type 1).
#pragma once

#include "certactivex/operation/Operation.h"

namespace certactivex {

// No certificates or devices of its own; containers are deleted through the key type's provider.
class CSPOperation : public Operation {
 public:
  explicit CSPOperation(int interfaceType) : Operation(interfaceType) {}
  ~CSPOperation() override;
  int Initilize(const std::string& keyTypeName, const std::string& dllName, const std::string& extraPath) override;
  int Release() override;
  int StartListenKey() override;
  int StopListenKey() override;
  int GetAllCert(KeyCertList* entries) override;
  // It sees no certificates in the provider's containers, so it deletes none of them.
  int DelNullContainers() override;
};

}  // namespace certactivex
