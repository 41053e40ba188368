// CCertInfo: the control's scriptable object. Each working method hands its narrow arguments to the
// key manager and answers its text; no C++ exception leaves a method.
#pragma once

#include <memory>

#include "certactivex/control/CertInfoIds.h"
#include "certactivex/keymgr/UsbKeyMgr.h"
#include "platform/com_dispatch.h"
#include "platform/com_object.h"
#include "platform/com_safety.h"

namespace certactivex {

// Exposes a key manager to script as a COM object. DispatchImpl receives the interface and library
// identities, ObjectSafetyImpl adds IObjectSafety, and GetInterface maps a requested identity to
// the matching base. Calls land in the overrides, which work on the one UsbKeyMgr that each object
// creates for itself and frees at its end.
class CCertInfo : public platform::DispatchImpl<IQivoCertInfo, &IID_IQivoCertInfo, &LIBID_QivoCertActiveXLib>,
                  public platform::ObjectSafetyImpl<CCertInfo> {
 public:
  CCertInfo();
  ~CCertInfo();

  // One module instance serves all objects of this class.
  static platform::ComModule& Module();
  // Returns null for an unsupported identity; otherwise the pointer is already adjusted to the
  // requested interface and must be used as that type.
  void* GetInterface(REFIID riid);

  // Parameter order and types have to follow IQivoCertInfo and the type library tables alike; the
  // override keyword guards only the first of these.
  HRESULT GetKeyCertInfo(BSTR keyType, BSTR* certsubject) override;
  HRESULT GetCertInfoByOID(BSTR bstBase64Cert, BSTR bstOid, BSTR* bstCertInfo) override;
  HRESULT GetProviders(BSTR* providers) override;
  HRESULT DelContainers(BSTR keyType, BSTR* delresult) override;
  HRESULT RemoveBadCSP(BSTR* RemoveResult) override;
  HRESULT VerifyUserPin(BSTR strkey, BSTR strPin, BSTR* delresult) override;
  HRESULT GetOCXVersion(BSTR* delresult) override;
  HRESULT GetKeyCount(BSTR strProName, BSTR* delresult) override;
  HRESULT SetUserPin(BSTR strOldPin, BSTR strNewPin, BSTR* delresult) override;
  HRESULT InitUserPin(BSTR keyType, BSTR strSOPin, BSTR strPin, BSTR* delresult) override;
  HRESULT GetSystemInfo(BSTR* delresult) override;
  HRESULT GetBrowserInfo(BSTR* delresult) override;
  HRESULT ImportImageData(BSTR strKeyType, BSTR strPin, BSTR imageData, BSTR* delresult) override;
  HRESULT ReadImageData(BSTR strKeyType, BSTR strPin, BSTR* imageData) override;
  HRESULT DeleteImageData(BSTR strKeyType, BSTR strPin, BSTR* delresult) override;
  HRESULT GetTarnKeySerialNumber(BSTR* delresult) override;
  HRESULT InitKeyUserPin(BSTR keyType, BSTR keyserNum, BSTR strSOPin, BSTR strPin, BSTR* delresult) override;
  HRESULT DelKeyContainers(BSTR keyType, BSTR containersInfo, BSTR* delresult) override;
  HRESULT GetCertInfo(BSTR keyType, BSTR* certsubject) override;
  HRESULT GetComputerIP(BSTR* computerIP) override;
  HRESULT DelNullContainers(BSTR keyType, BSTR* delresult) override;
  HRESULT GetListContainer(BSTR keyType, BSTR* containerList) override;
  // The plug and device methods exchange numbers, so unlike the text results they leave the caller
  // nothing to free.
  HRESULT Tarn_GetPlug(ULONG* plug) override;
  HRESULT Tarn_SetPlug(ULONG plug) override;
  HRESULT GetMac(BSTR* result) override;
  HRESULT OpenTarnOxbryDev(ULONG* open) override;
  HRESULT CloseTarnOxbryDev(ULONG* open) override;

 private:
  // Set in the constructor and never replaced, which is why the methods use it without a null
  // check.
  std::unique_ptr<UsbKeyMgr> keyMgr_;
};

// Set by the module: what a new object installs (the crash-dump filter); null: nothing.
void SetObjectStartHook(void (*hook)());

}  // namespace certactivex
