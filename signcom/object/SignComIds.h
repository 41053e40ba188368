// Identities of the signing object and its dual interface ISignCom (vtable order after IDispatch,
// DISPIDs 1 to 42).
#pragma once

#include "platform/oleauto.h"

// Clients and registrations find the library by this value, so it must not change while any of
// them are in use. As inline constexpr variables, these ids have one address across the whole
// program, which lets CSignCom take &LIBID_SignBenchComLib and &IID_ISignCom as template
// arguments.
inline constexpr GUID LIBID_SignBenchComLib = {
    0x4b5ba261, 0xc549, 0x44be, {0xa7, 0xfe, 0x82, 0x4b, 0x80, 0x38, 0xf8, 0xb8}};
// Names the exact vtable below. A changed method order or signature calls for a new IID, because a
// client compiled against the old layout would otherwise call the wrong slot.
inline constexpr IID IID_ISignCom = {0x40cdd9d2, 0xf577, 0x4f35, {0xba, 0xa6, 0x38, 0x59, 0xae, 0x71, 0x85, 0xd9}};
// Identifies the creatable class, not the interface; the type library ties it to IID_ISignCom as
// the class's interface.
inline constexpr CLSID CLSID_SignCom = {0xbdfd300f, 0x7bbd, 0x4e1e, {0xbc, 0x96, 0x2c, 0xbe, 0xe4, 0xe4, 0x14, 0x2b}};

// The declaration order is the binary contract. IDispatch takes the first seven vtable slots, so
// getVersion is slot 7 counted from zero and enablePinDialog, the 42nd method, is slot 48. Methods
// must not be moved, removed or inserted in between. Each last parameter is the return value a
// script sees; a BSTR stored there belongs to the caller, who frees it with SysFreeString.
struct ISignCom : public IDispatch {
  virtual HRESULT getVersion(BSTR* bstrVersion) = 0;
  virtual HRESULT pexo_getCertInfo(BSTR strCertType, BSTR strCertDN, BSTR strCertSN, BSTR strCertEmail,
                                   BSTR strCertIssuserDN, BSTR lCertChooseType, BSTR strCertNameType,
                                   BSTR* outResult) = 0;
  virtual HRESULT pexo_attachSign(BSTR original, BSTR certDN, BSTR pinCode, BSTR* outResult) = 0;
  virtual HRESULT pexo_verifyAttachedSign(BSTR signData, BSTR original, BSTR* outResult) = 0;
  // Here the port is a BSTR, while VerifyAttachSignEx takes a LONG. The type library describes
  // them as VT_BSTR and VT_I4 to match.
  virtual HRESULT VerifyAttachSign(BSTR base64SignedData, BSTR ip, BSTR port, BSTR orgData, BSTR* outResult) = 0;
  virtual HRESULT TsaSign(BSTR pszDN, BSTR nSignedMode, BSTR pszOrgData, BSTR ip, BSTR port, BSTR* outResult) = 0;
  virtual HRESULT VerifyTsaSign(BSTR pszTsaSignedData, BSTR ip, BSTR port, BSTR* outResult) = 0;
  virtual HRESULT getSealPicInfo(BSTR certSubjectItem, BSTR urlAddr, BSTR* result) = 0;
  virtual HRESULT getCASupport(BSTR* result) = 0;
  virtual HRESULT getKeySerialNumber(BSTR* result) = 0;
  virtual HRESULT getKeyListen(BSTR* result) = 0;
  virtual HRESULT startMatchCert(BSTR cn, BSTR host, BSTR* result) = 0;
  virtual HRESULT stopMatchCert(BSTR* result) = 0;
  virtual HRESULT pexo_encryptEnvelop(BSTR strsrc, BSTR strSubject, BSTR strSN, BSTR* result) = 0;
  virtual HRESULT pexo_decryptEnvelop(BSTR strEnvelop, BSTR strSubject, BSTR strSN, BSTR* result) = 0;
  virtual HRESULT pexo_encryptFromFile(BSTR symmkey, BSTR srcFilePath, BSTR resultFilePath, BSTR* result) = 0;
  virtual HRESULT pexo_decryptFromFile(BSTR symmkey, BSTR selFilePath, BSTR srcFilePath, BSTR* result) = 0;
  virtual HRESULT DecryptEnvelopFile(BSTR keyNo, BSTR encryptPath, BSTR decryptPath, BSTR ip, LONG port,
                                     BSTR* result) = 0;
  virtual HRESULT RandomNumber(LONG number, BSTR* result) = 0;
  virtual HRESULT pexo_getCertList(LONG certType, BSTR* result) = 0;
  virtual HRESULT pexo_getCertListEx(LONG certType, BSTR certDN, BSTR strCertNameType, BSTR* result) = 0;
  virtual HRESULT pexo_verifyAttachedSignEx(BSTR signData, BSTR original, BSTR* result) = 0;
  virtual HRESULT VerifyAttachSignEx(BSTR base64SignedData, BSTR ip, LONG port, BSTR orgData, BSTR* result) = 0;
  virtual HRESULT getInitParam(BSTR* result) = 0;
  virtual HRESULT setInitParam(BSTR param, BSTR* result) = 0;
  virtual HRESULT getInitParamIn(BSTR* result) = 0;
  // The only result that is not a BSTR; its row in the type library uses VT_I4 for the same
  // reason.
  virtual HRESULT setInitParamIn(BSTR param, LONG* result) = 0;
  virtual HRESULT getSealPicInfoEx(BSTR certSubjectType, BSTR urlAddr, BSTR pinCode, BSTR* result) = 0;
  virtual HRESULT getSealPicInfoExNinit(BSTR certSubjectType, BSTR urlAddr, BSTR pinCode, BSTR* result) = 0;
  virtual HRESULT pexo_initialize(BSTR* result) = 0;
  virtual HRESULT pexo_finalize(BSTR* result) = 0;
  virtual HRESULT pexo_attachSignNinit(BSTR original, BSTR certDN, BSTR pinCode, BSTR* result) = 0;
  virtual HRESULT InitServerConnect(BSTR ip, LONG port, BSTR* result) = 0;
  virtual HRESULT FinalizeServerConnect(BSTR* result) = 0;
  virtual HRESULT getTimeStamp(BSTR pszDN, BSTR nSignedMode, BSTR pszOrgData, BSTR ip, BSTR port, BSTR* result) = 0;
  virtual HRESULT ImageConvert(BSTR url, BSTR appid, BSTR appkey, BSTR userId, BSTR userType, BSTR imageType,
                               BSTR imageBase64, BSTR width, BSTR height, BSTR* result) = 0;
  virtual HRESULT forcePinDialog(BSTR* result) = 0;
  virtual HRESULT cancelPinDialog(BSTR* result) = 0;
  virtual HRESULT getSealPictureBySubject(BSTR certSubject, BSTR subjectType, BSTR urlAddr, BSTR pinCode,
                                          BSTR* result) = 0;
  virtual HRESULT pexo_attachSignForFile(BSTR origianl, BSTR outFile, BSTR certDN, BSTR pinCode, BSTR* result) = 0;
  virtual HRESULT pexo_verifyAttachSignForFile(BSTR signFile, BSTR srcSavePath, BSTR* result) = 0;
  // Last slot, with DISPID 42. The DISPIDs in the type library table run in this same order.
  virtual HRESULT enablePinDialog(BSTR val, BSTR* result) = 0;
};
