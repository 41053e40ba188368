// IUnknown of the platform's own objects that answer one interface: an atomic count, deleted at zero.
#pragma once

#include <atomic>

#include "platform/com_base.h"

namespace platform {
namespace com {

template <class Derived, class Interface, const IID* InterfaceId>
class SingleInterface : public Interface {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, *InterfaceId)) return E_NOINTERFACE;
    *ppv = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace com
}  // namespace platform
