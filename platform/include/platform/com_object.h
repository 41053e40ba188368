// Building blocks of an in-process server: the module's lock count, the object wrappers (plain and
// aggregated) and a class factory. An object class T derives from its interfaces and leaves their
// IUnknown methods to the wrappers; it has a default constructor, answers
// `void* GetInterface(REFIID)` (IID_IUnknown included) and names its module with `static ComModule&
// Module()`. Reference counts are plain counts (single-threaded objects); the module count is atomic.
#pragma once

#include <atomic>
#include <new>

#include "platform/com_base.h"

namespace platform {

class ComModule {
 public:
  LONG Lock() { return ++locks_; }
  LONG Unlock() { return --locks_; }
  LONG LockCount() const { return locks_; }
  // S_OK when no object, factory reference or LockServer lock is left.
  HRESULT CanUnloadNow() const { return locks_ == 0 ? S_OK : S_FALSE; }

 private:
  std::atomic<LONG> locks_{0};
};

// Counts a plain reference count down and deletes its owner at zero.
template <class Owner>
ULONG ReleaseReference(Owner* owner, ULONG& refs) {
  ULONG left = --refs;
  if (left == 0) delete owner;
  return left;
}

// A stand-alone object.
template <class T>
class ComObject final : public T {
 public:
  ComObject() { T::Module().Lock(); }
  ~ComObject() { T::Module().Unlock(); }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = T::GetInterface(riid);
    if (!*ppv) return E_NOINTERFACE;
    ++refs_;
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return ReleaseReference(this, refs_); }

 private:
  ULONG refs_ = 0;
};

// The inner object of an aggregate: its IUnknown methods go to the outer object.
template <class T>
class ComContainedObject final : public T {
 public:
  explicit ComContainedObject(IUnknown* outer) : outer_(outer) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return outer_->AddRef(); }
  ULONG Release() override { return outer_->Release(); }

 private:
  IUnknown* outer_;
};

// The non-delegating IUnknown that the outer object holds.
template <class T>
class ComAggObject final : public IUnknown {
 public:
  explicit ComAggObject(IUnknown* outer) : contained_(outer) { T::Module().Lock(); }
  ~ComAggObject() { T::Module().Unlock(); }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      ++refs_;
      return S_OK;
    }
    *ppv = contained_.GetInterface(riid);
    if (!*ppv) return E_NOINTERFACE;
    contained_.AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return ReleaseReference(this, refs_); }

 private:
  ULONG refs_ = 0;
  ComContainedObject<T> contained_;
};

// A class factory kept for the life of the module: each outside reference holds a module lock.
// Aggregation is allowed when the outer object asks for IUnknown (else CLASS_E_NOAGGREGATION).
template <class T>
class ComClassFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override {
    T::Module().Lock();
    return ++refs_;
  }
  ULONG Release() override {
    T::Module().Unlock();
    return --refs_;
  }
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    try {
      if (pUnkOuter) return Hand(new ComAggObject<T>(pUnkOuter), riid, ppv);
      ComObject<T>* object = new ComObject<T>();
      return Hand(static_cast<IUnknown*>(object->GetInterface(IID_IUnknown)), riid, ppv);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_FAIL;
    }
  }
  HRESULT LockServer(BOOL fLock) override {
    if (fLock) T::Module().Lock();
    else T::Module().Unlock();
    return S_OK;
  }

 private:
  static HRESULT Hand(IUnknown* object, REFIID riid, void** ppv) {
    object->AddRef();
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }

  std::atomic<ULONG> refs_{1};
};

// The class object of a class the platform itself serves: it lives as long as the process and holds
// no module lock. T is created with one reference, which the factory drops after QueryInterface.
template <class T>
class ProcessClassFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    T* object = new (std::nothrow) T();
    if (!object) return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace platform
