// Identities of the control and its dual interface IQivoCertInfo (vtable order after IDispatch).
#pragma once

#include "platform/oleauto.h"

// Fixes the identities of the type library, the interface and the class, and lays down the
// interface's binary layout. Clients store these values and the slot order when they are built or
// registered, so changing either breaks them. The type library tables describe the same methods
// and must stay in step.
inline constexpr GUID LIBID_QivoCertActiveXLib = {0x32360567, 0x7CEB, 0x4F08, {0xBC, 0x6C, 0x17, 0x8B, 0xD4, 0x88, 0x88, 0x5F}};
inline constexpr IID IID_IQivoCertInfo = {0x33D4DA34, 0xFBB0, 0x4172, {0xAF, 0x55, 0xD8, 0x27, 0xEB, 0x88, 0x88, 0xF9}};
// The same value appears in text form in the registry key that InitConfig.cpp opens, so the two
// must change together.
inline constexpr CLSID CLSID_CertInfo = {0x6FA144DC, 0xADDC, 0x45EE, {0xB5, 0xD5, 0x7F, 0x88, 0x88, 0xF9, 0x2C, 0x36}};

// The slots of IUnknown and IDispatch come first, and the methods follow in the order declared.
// Inserting, removing or swapping a method shifts the slots behind it and sends compiled callers
// to the wrong function.
struct IQivoCertInfo : public IDispatch {
  virtual HRESULT GetKeyCertInfo(BSTR keyType, BSTR* certsubject) = 0;
  virtual HRESULT GetCertInfoByOID(BSTR bstBase64Cert, BSTR bstOid, BSTR* bstCertInfo) = 0;
  virtual HRESULT GetProviders(BSTR* providers) = 0;
  virtual HRESULT DelContainers(BSTR keyType, BSTR* delresult) = 0;
  virtual HRESULT RemoveBadCSP(BSTR* RemoveResult) = 0;
  virtual HRESULT VerifyUserPin(BSTR strkey, BSTR strPin, BSTR* delresult) = 0;
  virtual HRESULT GetOCXVersion(BSTR* delresult) = 0;
  virtual HRESULT GetKeyCount(BSTR strProName, BSTR* delresult) = 0;
  virtual HRESULT SetUserPin(BSTR strOldPin, BSTR strNewPin, BSTR* delresult) = 0;
  virtual HRESULT InitUserPin(BSTR keyType, BSTR strSOPin, BSTR strPin, BSTR* delresult) = 0;
  virtual HRESULT GetSystemInfo(BSTR* delresult) = 0;
  virtual HRESULT GetBrowserInfo(BSTR* delresult) = 0;
  virtual HRESULT ImportImageData(BSTR strKeyType, BSTR strPin, BSTR imageData, BSTR* delresult) = 0;
  virtual HRESULT ReadImageData(BSTR strKeyType, BSTR strPin, BSTR* imageData) = 0;
  virtual HRESULT DeleteImageData(BSTR strKeyType, BSTR strPin, BSTR* delresult) = 0;
  virtual HRESULT GetTarnKeySerialNumber(BSTR* delresult) = 0;
  // The slot follows directly on the previous method, although the type library's id jumps here
  // from 16 to 19.
  virtual HRESULT InitKeyUserPin(BSTR keyType, BSTR keyserNum, BSTR strSOPin, BSTR strPin, BSTR* delresult) = 0;
  virtual HRESULT DelKeyContainers(BSTR keyType, BSTR containersInfo, BSTR* delresult) = 0;
  virtual HRESULT GetCertInfo(BSTR keyType, BSTR* certsubject) = 0;
  virtual HRESULT GetComputerIP(BSTR* computerIP) = 0;
  virtual HRESULT DelNullContainers(BSTR keyType, BSTR* delresult) = 0;
  virtual HRESULT GetListContainer(BSTR keyType, BSTR* containerList) = 0;
  virtual HRESULT Tarn_GetPlug(ULONG* plug) = 0;
  virtual HRESULT Tarn_SetPlug(ULONG plug) = 0;
  virtual HRESULT GetMac(BSTR* result) = 0;
  virtual HRESULT OpenTarnOxbryDev(ULONG* open) = 0;
  virtual HRESULT CloseTarnOxbryDev(ULONG* open) = 0;
};
