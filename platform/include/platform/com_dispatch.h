// IDispatch from the registered type library, for dual interfaces: the type information of the
// interface comes from LoadRegTypeLib(LIBID, major, minor) on first use, so GetIDsOfNames and Invoke
// fail while the type library is not registered.
#pragma once

#include "platform/com_typelib.h"

namespace platform {

template <class Interface, const IID* InterfaceId, const GUID* LibraryId, WORD Major = 1, WORD Minor = 0>
class DispatchImpl : public Interface {
 public:
  ~DispatchImpl() {
    if (info_) info_->Release();
  }
  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    if (iTInfo != 0) return DISP_E_BADINDEX;
    HRESULT hr = Load();
    if (FAILED(hr)) return hr;
    info_->AddRef();
    *ppTInfo = info_;
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    HRESULT hr = Load();
    return FAILED(hr) ? hr : info_->GetIDsOfNames(rgszNames, cNames, rgDispId);
  }
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    HRESULT hr = Load();
    if (FAILED(hr)) return hr;
    return info_->Invoke(static_cast<Interface*>(this), dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo,
                         puArgErr);
  }

 private:
  HRESULT Load() {
    if (info_) return S_OK;
    ITypeLib* library = nullptr;
    HRESULT hr = LoadRegTypeLib(*LibraryId, Major, Minor, 0, &library);
    if (FAILED(hr)) return hr;
    hr = library->GetTypeInfoOfGuid(*InterfaceId, &info_);
    library->Release();
    return hr;
  }

  ITypeInfo* info_ = nullptr;
};

}  // namespace platform
