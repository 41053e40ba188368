// The toolkit component's operations with ANSI texts: texts go in as BSTRs, returned BSTRs come back as
// owned ANSI text (null as empty), and a failed HRESULT raises a _com_error with IID_IPexoToolkit.
#pragma once

#include <cstdint>
#include <string>

#include "signcom/toolkit/IPexoToolkit.h"

namespace signcom {

class ToolkitCalls {
 public:
  explicit ToolkitCalls(IPexoToolkit* toolkit) : toolkit_(toolkit) {}

  int32_t Initialize(const std::string& initParam);
  int32_t SetCert(const std::string& chooseType);
  int32_t SetAlgorithm(const std::string& hashAlg, const std::string& symmAlg);
  int32_t SetCertChooseType(int32_t chooseType);
  int32_t GetErrorCode();
  std::string GetErrorMessage(int32_t code);
  std::string AttachSignStr(const std::string& certDN, const std::string& original);
  std::string GetCertInfo(const std::string& source, int32_t item);
  std::string EncryptEnvelop(const std::string& plain);
  int32_t DecryptEnvelop(const std::string& envelope);
  std::string GetOriginal();
  std::string AttachSignByFile(const std::string& certDN, const std::string& inFile, const std::string& outFile);
  std::string GetOriginalFile(const std::string& savePath);
  int32_t VerifyAttachedSign(const std::string& signature);
  int32_t VerifyAttachSignByFile(const std::string& signedFile);
  int32_t EncryptFile(const std::string& key, const std::string& sourceFile, const std::string& resultFile);
  int32_t DecryptFile(const std::string& key, const std::string& encryptedFile, const std::string& resultFile);
  int32_t SetPinCode(const std::string& pin);
  // chooseType, subject DN, serial number, e-mail, issuer DN, an empty text, name type.
  int32_t SetCert2(const std::string& chooseType, const std::string& subjectDN, const std::string& serialNumber,
                   const std::string& email, const std::string& issuerDN, const std::string& nameType);
  std::string GetCertLists(const std::string& chooseType, const std::string& dnFilter);
  int32_t SetEnablePinDialog(int32_t enable);
  int32_t SetForcePinDialog(int32_t force);

 private:
  IPexoToolkit* toolkit_;
};

}  // namespace signcom
