// The COM side of an exit host, loaded by the host's setup so that the platform's libraries load after
// main, as in a host that loads a plug-in: registers a module under TOKENSUITE_ROOT and, per call,
// creates its object, asks GetIDsOfNames for one member and releases the object. Each new object loads
// the registered type library, so the calls read the registry and load modules.
#include <cstdio>
#include <string>

#include "platform/codepage.h"
#include "platform/com_base.h"
#include "platform/lasterror.h"
#include "platform/module.h"
#include "platform/oleauto.h"

namespace {

CLSID g_class{};
char16_t g_member[64] = {};

HRESULT Call() {
  static thread_local bool initialised = false;
  if (!initialised) {
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) return hr;
    initialised = true;
  }
  IDispatch* object = nullptr;
  HRESULT hr = CoCreateInstance(g_class, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) return hr;
  LPOLESTR names[] = {g_member};
  DISPID id = DISPID_UNKNOWN;
  hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  object->Release();
  return hr;
}

}  // namespace

// Loads and registers module, finds the class of progId and makes one call; the HRESULT of the first
// step that fails.
extern "C" __attribute__((visibility("default"))) HRESULT testexit_com_prepare(const char* module, const char* progId,
                                                                              const char* member) {
  std::u16string name = platform::MultiByteToWide(CP_UTF8, member);
  if (name.size() >= sizeof g_member / sizeof g_member[0]) return E_INVALIDARG;
  name.copy(g_member, name.size());
  if (FAILED(CoInitialize(nullptr))) return E_FAIL;
  HMODULE library = LoadLibraryA(module);
  if (!library) return HRESULT_FROM_WIN32(GetLastError());
  auto registerServer = reinterpret_cast<LPFNCANUNLOADNOW>(reinterpret_cast<void*>(GetProcAddress(library, "DllRegisterServer")));
  if (!registerServer) return E_NOINTERFACE;
  HRESULT hr = registerServer();
  if (FAILED(hr)) return hr;
  hr = CLSIDFromProgID(platform::MultiByteToWide(CP_UTF8, progId).c_str(), &g_class);
  return FAILED(hr) ? hr : Call();
}

extern "C" __attribute__((visibility("default"))) HRESULT testexit_com_call() { return Call(); }
