// The fake signing toolkit component: IPexoToolkit over the PEM token of FakeToken with OpenSSL.
// Texts are UTF-8 inside; signatures and envelopes are Base64 DER. It must be initialised before it
// signs, verifies or encrypts. IDispatch is present for the layout only (no type information).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FakeControl.h"
#include "FakeToken.h"
#include "platform/com_object.h"
#include "signcom/toolkit/IPexoToolkit.h"

namespace faketoolkit {

class FakeToolkit : public IPexoToolkit {
 public:
  FakeToolkit();
  static platform::ComModule& Module();
  void* GetInterface(REFIID riid);

  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                 VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  HRESULT Initialize(BSTR initParam, LONG* code) override;
  HRESULT SetCert(BSTR chooseType, BSTR text1, BSTR text2, BSTR text3, BSTR text4, BSTR text5, LONG* code) override;
  HRESULT SetAlgorithm(BSTR hashAlg, BSTR symmAlg, LONG* code) override;
  HRESULT SetCertChooseType(LONG chooseType, LONG* code) override;
  HRESULT GetErrorCode(LONG* code) override;
  HRESULT GetErrorMessage(LONG code, BSTR* message) override;
  HRESULT AttachSignStr(BSTR certDN, BSTR original, BSTR* signature) override;
  HRESULT GetCertInfo(BSTR source, LONG item, BSTR reserved, BSTR* value) override;
  HRESULT EncryptEnvelop(BSTR reserved, BSTR plain, BSTR* envelope) override;
  HRESULT DecryptEnvelop(BSTR envelope, LONG* code) override;
  HRESULT GetOriginal(BSTR* original) override;
  HRESULT AttachSignByFile(BSTR certDN, BSTR inFile, BSTR outFile, BSTR* result) override;
  HRESULT GetOriginalFile(BSTR savePath, BSTR* result) override;
  HRESULT VerifyAttachedSign(BSTR signature, LONG* code) override;
  HRESULT VerifyAttachSignByFile(BSTR signedFile, LONG* code) override;
  HRESULT EncryptFile(BSTR key, BSTR sourceFile, BSTR resultFile, LONG flags, LONG* code) override;
  HRESULT DecryptFile(BSTR key, BSTR encryptedFile, BSTR resultFile, LONG flags, LONG* code) override;
  HRESULT SetPinCode(BSTR pin, LONG* code) override;
  HRESULT SetCert2(BSTR chooseType, BSTR subjectDN, BSTR serialNumber, BSTR email, BSTR issuerDN, BSTR reserved,
                   BSTR nameType, LONG* code) override;
  HRESULT GetCertLists(BSTR chooseType, BSTR dnFilter, BSTR text3, BSTR text4, BSTR text5, LONG flags,
                       BSTR* list) override;
  HRESULT SetEnablePinDialog(LONG enable, LONG* code) override;
  HRESULT SetForcePinDialog(LONG force, LONG* code) override;

 private:
  // A code-returning operation: logs, honours injections, then runs work under the state lock.
  template <typename Work>
  HRESULT CodeCall(const char* op, const std::vector<std::string>& args, LONG* code, Work work);
  // A text-returning operation: the same, and its code becomes the last code.
  template <typename Work>
  HRESULT TextCall(const char* op, const std::vector<std::string>& args, BSTR* out, Work work);

  const TokenCert* Selected(const std::string& chooseType);
  int32_t SignBytes(const std::string& content, std::string& signature);
  int32_t Verify(const std::string& signature);
  int32_t CipherFile(const std::string& key, const std::string& inPath, const std::string& outPath, bool encrypt);

  std::mutex state_;
  FakeToken token_;
  bool initialised_ = false;
  std::map<std::string, const TokenCert*> selected_;
  std::string pin_;
  std::string hashAlg_ = "SHA1";
  std::string symmAlg_ = "DES3";
  LONG chooseType_ = 0;
  LONG enablePinDialog_ = 1;
  LONG forcePinDialog_ = 0;
  int32_t lastCode_ = 0;
  std::string original_;
  CertPtr signer_;
};

}  // namespace faketoolkit
