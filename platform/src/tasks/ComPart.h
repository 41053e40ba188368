// Reference counting for the objects of the task group, and the failure knob.
#pragma once

#include <atomic>
#include <string>

#include "platform/oleauto.h"

namespace platform {
namespace tasks {

// I is the object's main interface; the class answers Find for every IID it has (not IUnknown).
template <class I>
class ComPart : public I {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = IsEqualIID(riid, IID_IUnknown) ? static_cast<IUnknown*>(this) : Find(riid);
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComPart() = default;
  virtual void* Find(REFIID riid) = 0;

 private:
  std::atomic<ULONG> refs_{1};
};

// True when TOKENSUITE_TASKS_FAIL names this method.
bool Injected(const char* method);

// Hands a new object (holding one reference) to *out, which must not be null.
template <class I, class T>
HRESULT Hand(T* object, I** out) {
  if (!out) {
    if (object) object->Release();
    return E_POINTER;
  }
  *out = object;
  return object ? S_OK : E_OUTOFMEMORY;
}

std::u16string FromBstr(BSTR text);
HRESULT ToBstr(const std::u16string& text, BSTR* out);

}  // namespace tasks
}  // namespace platform
