#include "builtin_classes.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "CategoryManager.h"

namespace platform {
namespace com {
namespace {

bool Knob(const char* name) {
  const char* value = std::getenv(name);
  return value && *value && std::strcmp(value, "0") != 0;
}

// The class object of the category manager: it lives as long as the process.
class CategoryManagerFactory final : public IClassFactory {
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
    CategoryManager* manager = new (std::nothrow) CategoryManager();
    if (!manager) return E_OUTOFMEMORY;
    HRESULT hr = manager->QueryInterface(riid, ppv);
    manager->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

CategoryManagerFactory g_categoryManagerFactory;

}  // namespace

bool BuiltinClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv, HRESULT* hr) {
  if (!IsEqualCLSID(clsid, CLSID_StdComponentCategoriesMgr)) return false;
  *hr = Knob("TOKENSUITE_COM_NO_CATEGORY_MANAGER") ? REGDB_E_CLASSNOTREG
                                                    : g_categoryManagerFactory.QueryInterface(riid, ppv);
  return true;
}

}  // namespace com
}  // namespace platform
