// IObjectSafety and the interfaces a host asks about, with the safety rules both scriptable objects of
// the suite follow (ObjectSafetyImpl).
#pragma once

#include "platform/com_base.h"
#include "platform/oleauto.h"

#define INTERFACESAFE_FOR_UNTRUSTED_CALLER 0x00000001
#define INTERFACESAFE_FOR_UNTRUSTED_DATA 0x00000002
#define INTERFACE_USES_DISPEX 0x00000004
#define INTERFACE_USES_SECURITY_MANAGER 0x00000008

struct IObjectSafety : public IUnknown {
  virtual HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions, DWORD* pdwEnabledOptions) = 0;
  virtual HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask, DWORD dwEnabledOptions) = 0;
};

inline constexpr IID IID_IObjectSafety = {0xCB5BDC81, 0x93C1, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
inline constexpr IID IID_IPersistStreamInit = {0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
inline constexpr IID IID_IPersistStorage = {0x0000010A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace platform {

// T answers `void* GetInterface(REFIID)` for the interfaces it implements. Options are a word that only
// gains bits: IDispatch supports INTERFACESAFE_FOR_UNTRUSTED_CALLER, the two persistence interfaces
// INTERFACESAFE_FOR_UNTRUSTED_DATA, any other interface of the object nothing (E_FAIL).
template <class T>
class ObjectSafetyImpl : public IObjectSafety {
 public:
  HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions, DWORD* pdwEnabledOptions) override {
    if (!pdwSupportedOptions || !pdwEnabledOptions) return E_FAIL;
    if (!static_cast<T*>(this)->GetInterface(riid)) return E_NOINTERFACE;
    DWORD bit = SafetyBit(riid);
    *pdwSupportedOptions = bit;
    *pdwEnabledOptions = safety_ & bit;
    return bit ? S_OK : E_FAIL;
  }
  HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask, DWORD dwEnabledOptions) override {
    if (dwOptionSetMask == 0 && dwEnabledOptions == 0) return E_FAIL;
    if (!static_cast<T*>(this)->GetInterface(riid)) return E_NOINTERFACE;
    safety_ |= dwEnabledOptions & dwOptionSetMask;
    DWORD bit = SafetyBit(riid);
    return bit && (safety_ & bit) ? S_OK : E_FAIL;
  }

 private:
  static DWORD SafetyBit(REFIID riid) {
    if (IsEqualIID(riid, IID_IDispatch)) return INTERFACESAFE_FOR_UNTRUSTED_CALLER;
    if (IsEqualIID(riid, IID_IPersistStreamInit) || IsEqualIID(riid, IID_IPersistStorage))
      return INTERFACESAFE_FOR_UNTRUSTED_DATA;
    return 0;
  }

  DWORD safety_ = 0;
};

}  // namespace platform
