// The outside signing toolkit component: a dual automation interface whose own operations follow
// IDispatch in this order. Every operation answers an HRESULT; texts are BSTRs (a null BSTR reads as
// empty), a code is 0 for success and its text comes from GetErrorMessage.
#pragma once

#include "platform/oleauto.h"

// {B0EF56AD-D711-412D-BE74-A751595F3633}
inline constexpr CLSID CLSID_PexoToolkit = {
    0xB0EF56AD, 0xD711, 0x412D, {0xBE, 0x74, 0xA7, 0x51, 0x59, 0x5F, 0x36, 0x33}};
// {E6FD206A-D6A8-489A-B42A-0B187DA52679}
inline constexpr IID IID_IPexoToolkit = {
    0xE6FD206A, 0xD6A8, 0x489A, {0xB4, 0x2A, 0x0B, 0x18, 0x7D, 0xA5, 0x26, 0x79}};

struct IPexoToolkit : public IDispatch {
  virtual HRESULT Initialize(BSTR initParam, LONG* code) = 0;
  virtual HRESULT SetCert(BSTR chooseType, BSTR text1, BSTR text2, BSTR text3, BSTR text4, BSTR text5,
                          LONG* code) = 0;
  virtual HRESULT SetAlgorithm(BSTR hashAlg, BSTR symmAlg, LONG* code) = 0;
  virtual HRESULT SetCertChooseType(LONG chooseType, LONG* code) = 0;
  // The code of the last text-returning operation.
  virtual HRESULT GetErrorCode(LONG* code) = 0;
  virtual HRESULT GetErrorMessage(LONG code, BSTR* message) = 0;
  virtual HRESULT AttachSignStr(BSTR certDN, BSTR original, BSTR* signature) = 0;
  // source "VS": the signer of the last verified signature; else the selected certificate of that type.
  virtual HRESULT GetCertInfo(BSTR source, LONG item, BSTR reserved, BSTR* value) = 0;
  virtual HRESULT EncryptEnvelop(BSTR reserved, BSTR plain, BSTR* envelope) = 0;
  virtual HRESULT DecryptEnvelop(BSTR envelope, LONG* code) = 0;
  // The content of the last verification or the plain text of the last decryption.
  virtual HRESULT GetOriginal(BSTR* original) = 0;
  virtual HRESULT AttachSignByFile(BSTR certDN, BSTR inFile, BSTR outFile, BSTR* result) = 0;
  virtual HRESULT GetOriginalFile(BSTR savePath, BSTR* result) = 0;
  virtual HRESULT VerifyAttachedSign(BSTR signature, LONG* code) = 0;
  virtual HRESULT VerifyAttachSignByFile(BSTR signedFile, LONG* code) = 0;
  virtual HRESULT EncryptFile(BSTR key, BSTR sourceFile, BSTR resultFile, LONG flags, LONG* code) = 0;
  virtual HRESULT DecryptFile(BSTR key, BSTR encryptedFile, BSTR resultFile, LONG flags, LONG* code) = 0;
  virtual HRESULT SetPinCode(BSTR pin, LONG* code) = 0;
  virtual HRESULT SetCert2(BSTR chooseType, BSTR subjectDN, BSTR serialNumber, BSTR email, BSTR issuerDN,
                           BSTR reserved, BSTR nameType, LONG* code) = 0;
  // A JSON array of {"dn", "sn", "type", "certtype"}.
  virtual HRESULT GetCertLists(BSTR chooseType, BSTR dnFilter, BSTR text3, BSTR text4, BSTR text5, LONG flags,
                               BSTR* list) = 0;
  virtual HRESULT SetEnablePinDialog(LONG enable, LONG* code) = 0;
  virtual HRESULT SetForcePinDialog(LONG force, LONG* code) = 0;
};
