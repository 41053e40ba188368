// CSignCom: the scriptable signing object. Each method turns its BSTR arguments into ANSI strings and
// numbers, hands them to one worker (the toolkit wrapper or the token managers) and answers the
// worker's JSON text. Every method returns S_OK; anything a worker throws becomes a COM-error reply.
#pragma once

#include "platform/com_dispatch.h"
#include "platform/com_object.h"
#include "platform/com_safety.h"
#include "signcom/object/SignComIds.h"
#include "signcom/object/TokenReplies.h"

namespace signcom {

// Implements ISignCom for both vtable and IDispatch callers. The 1, 0 after the library id is the
// type library version and has to agree with the one in kTypeLibrary. A new method needs four
// matching pieces: the pure virtual in ISignCom, the override here, its body, and a row with its
// parameter table in the type library. The only state of an instance is keyManagers_; the toolkit
// wrapper is reached through a singleton.
class CSignCom : public platform::DispatchImpl<ISignCom, &IID_ISignCom, &LIBID_SignBenchComLib, 1, 0>,
                 public platform::ObjectSafetyImpl<CSignCom> {
 public:
  // The version the module's file carries and getVersion answers.
  static constexpr char kVersion[] = "1.0.1.18";

  // Does the whole set-up at once. A toolkit failure is swallowed, so a finished object does not
  // prove that the toolkit is ready.
  CSignCom();
  ~CSignCom();
  // A COM object is identified by its address and counted by reference; a copy would be a second
  // object outside that count.
  CSignCom(const CSignCom&) = delete;
  CSignCom& operator=(const CSignCom&) = delete;

  // Returns a reference to the one module object in the source file, the same for each instance.
  static platform::ComModule& Module();
  // Answers a borrowed pointer, or null for an interface the object lacks. It does not count a
  // reference, so the caller has to do that.
  void* GetInterface(REFIID riid);
  // The reference is good only as long as this object lives. An entry may hold a null manager when
  // its constructor threw.
  const KeyManagerMap& KeyManagers() const { return keyManagers_; }

  // From here on the order follows ISignCom. The override keyword makes the compiler reject a
  // signature that drifts from the interface, which would otherwise leave the class abstract or
  // add a stray method.
  HRESULT getVersion(BSTR* bstrVersion) override;
  HRESULT pexo_getCertInfo(BSTR strCertType, BSTR strCertDN, BSTR strCertSN, BSTR strCertEmail, BSTR strCertIssuserDN,
                           BSTR lCertChooseType, BSTR strCertNameType, BSTR* outResult) override;
  HRESULT pexo_attachSign(BSTR original, BSTR certDN, BSTR pinCode, BSTR* outResult) override;
  HRESULT pexo_verifyAttachedSign(BSTR signData, BSTR original, BSTR* outResult) override;
  // The port is text here and a LONG in the Ex form below; the two signatures are fixed by the
  // interface and cannot be aligned on one side only.
  HRESULT VerifyAttachSign(BSTR base64SignedData, BSTR ip, BSTR port, BSTR orgData, BSTR* outResult) override;
  HRESULT TsaSign(BSTR pszDN, BSTR nSignedMode, BSTR pszOrgData, BSTR ip, BSTR port, BSTR* outResult) override;
  HRESULT VerifyTsaSign(BSTR pszTsaSignedData, BSTR ip, BSTR port, BSTR* outResult) override;
  HRESULT getSealPicInfo(BSTR certSubjectItem, BSTR urlAddr, BSTR* result) override;
  HRESULT getCASupport(BSTR* result) override;
  HRESULT getKeySerialNumber(BSTR* result) override;
  HRESULT getKeyListen(BSTR* result) override;
  HRESULT startMatchCert(BSTR cn, BSTR host, BSTR* result) override;
  HRESULT stopMatchCert(BSTR* result) override;
  HRESULT pexo_encryptEnvelop(BSTR strsrc, BSTR strSubject, BSTR strSN, BSTR* result) override;
  HRESULT pexo_decryptEnvelop(BSTR strEnvelop, BSTR strSubject, BSTR strSN, BSTR* result) override;
  HRESULT pexo_encryptFromFile(BSTR symmkey, BSTR srcFilePath, BSTR resultFilePath, BSTR* result) override;
  HRESULT pexo_decryptFromFile(BSTR symmkey, BSTR selFilePath, BSTR srcFilePath, BSTR* result) override;
  HRESULT DecryptEnvelopFile(BSTR keyNo, BSTR encryptPath, BSTR decryptPath, BSTR ip, LONG port, BSTR* result) override;
  HRESULT RandomNumber(LONG number, BSTR* result) override;
  HRESULT pexo_getCertList(LONG certType, BSTR* result) override;
  HRESULT pexo_getCertListEx(LONG certType, BSTR certDN, BSTR strCertNameType, BSTR* result) override;
  HRESULT pexo_verifyAttachedSignEx(BSTR signData, BSTR original, BSTR* result) override;
  HRESULT VerifyAttachSignEx(BSTR base64SignedData, BSTR ip, LONG port, BSTR orgData, BSTR* result) override;
  HRESULT getInitParam(BSTR* result) override;
  HRESULT setInitParam(BSTR param, BSTR* result) override;
  HRESULT getInitParamIn(BSTR* result) override;
  // The one method whose result is a LONG, so it does not pass through MethodAnswer and has no
  // text for an error reply.
  HRESULT setInitParamIn(BSTR param, LONG* result) override;
  HRESULT getSealPicInfoEx(BSTR certSubjectType, BSTR urlAddr, BSTR pinCode, BSTR* result) override;
  HRESULT getSealPicInfoExNinit(BSTR certSubjectType, BSTR urlAddr, BSTR pinCode, BSTR* result) override;
  HRESULT pexo_initialize(BSTR* result) override;
  HRESULT pexo_finalize(BSTR* result) override;
  HRESULT pexo_attachSignNinit(BSTR original, BSTR certDN, BSTR pinCode, BSTR* result) override;
  HRESULT InitServerConnect(BSTR ip, LONG port, BSTR* result) override;
  HRESULT FinalizeServerConnect(BSTR* result) override;
  HRESULT getTimeStamp(BSTR pszDN, BSTR nSignedMode, BSTR pszOrgData, BSTR ip, BSTR port, BSTR* result) override;
  HRESULT ImageConvert(BSTR url, BSTR appid, BSTR appkey, BSTR userId, BSTR userType, BSTR imageType, BSTR imageBase64,
                       BSTR width, BSTR height, BSTR* result) override;
  HRESULT forcePinDialog(BSTR* result) override;
  HRESULT cancelPinDialog(BSTR* result) override;
  HRESULT getSealPictureBySubject(BSTR certSubject, BSTR subjectType, BSTR urlAddr, BSTR pinCode,
                                  BSTR* result) override;
  HRESULT pexo_attachSignForFile(BSTR origianl, BSTR outFile, BSTR certDN, BSTR pinCode, BSTR* result) override;
  HRESULT pexo_verifyAttachSignForFile(BSTR signFile, BSTR srcSavePath, BSTR* result) override;
  HRESULT enablePinDialog(BSTR val, BSTR* result) override;

 private:
  // The set-up the constructor runs: token managers, then the toolkit; nothing in it fails the object.
  void Initialize();
  // Called once, from Initialize, before the toolkit is touched.
  void InitUsbKey();
  // name becomes the map key and also goes to the log; dllName goes to the KeyManager only.
  void AddKeyManager(const char* name, const char* dllName);

  // Filled during construction and owned by this object: one entry for each AddKeyManager call
  // with a new name, with null standing for a manager that could not be built.
  KeyManagerMap keyManagers_;
};

}  // namespace signcom
