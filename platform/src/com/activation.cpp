/*
 * Initializes COM per thread and creates objects from class objects. CoCreateInstance asks
 * CoGetClassObject for a factory, which tries the built-in classes first and then the in-process
 * server named in the registry. Loaded servers are kept in one process-wide list under
 * g_serversMutex until CoFreeUnusedLibraries drops them.
 */
#include <mutex>
#include <vector>

#include "builtin_classes.h"
#include "com_internal.h"
#include "platform/module.h"

namespace {

// Nesting depth of initialization on this thread; model has meaning only while count is above
// zero.
struct ThreadInit {
  ULONG count = 0;
  DWORD model = 0;
};
thread_local ThreadInit t_init;

// One entry per loaded server module.
struct LoadedServer {
  HMODULE module;
  LPFNGETCLASSOBJECT getClassObject;
  // Null when the module has no DllCanUnloadNow; such a server is never unloaded.
  LPFNCANUNLOADNOW canUnloadNow;
};

// Lives for the process: never destroyed at exit, where threads may still be creating objects.
std::recursive_mutex g_serversMutex;
std::vector<LoadedServer>& g_servers = *new std::vector<LoadedServer>;

// Keeps only the apartment bit, so calls that differ in other flags count as the same model.
DWORD ModelOf(DWORD coInit) { return coInit & COINIT_APARTMENTTHREADED; }

// Call right after the failed load, before anything else changes the last error. An error of 0 is
// replaced because HRESULT_FROM_WIN32(0) would be S_OK.
HRESULT LoadedFailure() {
  DWORD error = GetLastError();
  return HRESULT_FROM_WIN32(error ? error : ERROR_MOD_NOT_FOUND);
}

// The server module of a path, loaded once.
HRESULT ServerOf(const std::u16string& path, LoadedServer* out) {
  // The caller must hold g_serversMutex, since the list is read and extended here.
  HMODULE module = platform::LoadLibraryFromW(path.c_str(), platform::ModuleAnchor());
  if (!module) return LoadedFailure();
  for (const LoadedServer& server : g_servers)
    if (server.module == module) {
      // The load above added a reference to a module already listed. Dropping it keeps one
      // reference per entry, which CoFreeUnusedLibraries releases.
      FreeLibrary(module);
      *out = server;
      return S_OK;
    }
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
  if (!getClassObject) {
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  auto canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow"));
  *out = LoadedServer{module, getClassObject, canUnloadNow};
  g_servers.push_back(*out);
  return S_OK;
}

HRESULT InprocServerPath(REFCLSID clsid, std::u16string* path) {
  std::u16string key = u"CLSID\\" + platform::com::GuidText(clsid);
  if (!platform::com::KeyExists(HKEY_CLASSES_ROOT, key)) return REGDB_E_CLASSNOTREG;
  if (!platform::com::ReadString(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", nullptr, path))
    return REGDB_E_CLASSNOTREG;
  return S_OK;
}

HRESULT ClassObject(REFCLSID clsid, DWORD context, REFIID riid, LPVOID* ppv) {
  // Only in-process contexts are served; a request for a local server alone ends here.
  if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
  HRESULT hr = S_OK;
  if (platform::com::BuiltinClassObject(clsid, riid, ppv, &hr)) return hr;
  std::u16string path;
  hr = InprocServerPath(clsid, &path);
  if (FAILED(hr)) return hr;
  // The lock is held through the call into the server, so another thread cannot unload the module
  // in between. It is recursive because the server may itself ask for class objects on this
  // thread.
  std::lock_guard<std::recursive_mutex> lock(g_serversMutex);
  LoadedServer server{};
  hr = ServerOf(path, &server);
  if (FAILED(hr)) return hr;
  return server.getClassObject(clsid, riid, ppv);
}

}  // namespace

HRESULT CoInitializeEx(LPVOID, DWORD dwCoInit) {
  if (t_init.count > 0) {
    // A refused change of model does not raise the count, so it needs no matching CoUninitialize.
    if (ModelOf(dwCoInit) != t_init.model) return RPC_E_CHANGED_MODE;
    ++t_init.count;
    return S_FALSE;
  }
  t_init.model = ModelOf(dwCoInit);
  t_init.count = 1;
  return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (t_init.count > 0) --t_init.count;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (t_init.count == 0) return CO_E_NOTINITIALIZED;
  try {
    return ClassObject(rclsid, dwClsContext, riid, ppv);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  // Covers a server that reports success but hands out no factory.
  if (!factory) return E_NOINTERFACE;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  return hr;
}

void CoFreeUnusedLibraries() {
  std::lock_guard<std::recursive_mutex> lock(g_serversMutex);
  for (auto it = g_servers.begin(); it != g_servers.end();) {
    if (it->canUnloadNow && it->canUnloadNow() == S_OK) {
      FreeLibrary(it->module);
      it = g_servers.erase(it);
    } else {
      ++it;
    }
  }
}
