/*
 * Registers and unregisters a COM server module: its registry scripts, its classes' categories and
 * its type library, for the machine or for one user. The public calls run Register or Unregister
 * under the system default locale; these get the module path, which the scripts receive as MODULE,
 * and stop at the first failure. Removal takes the class entries first and the module script last.
 * ComInstallServer adds the choice of user and cleans up after a failed registration.
 */
#include <string>
#include <vector>

#include "com_internal.h"
#include "platform/com_registrar.h"
#include "platform/com_server.h"
#include "platform/com_typelib.h"
#include "platform/locale.h"

namespace platform {
namespace {

// Runs an operation under the system default thread locale and restores the caller's.
template <class Operation>
HRESULT UnderSystemLocale(Operation operation) {
  LCID saved = GetThreadLocale();
  SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
  HRESULT hr;
  try {
    hr = operation();
  } catch (...) {
    // Catching here makes sure the caller's locale is restored below even when the operation
    // throws.
    hr = E_OUTOFMEMORY;
  }
  SetThreadLocale(saved);
  return hr;
}

// Gives an empty string on failure or truncation: a result of 4096 fills the buffer, so 4095
// characters is the longest path accepted. Register and Unregister turn the empty string into
// E_UNEXPECTED.
std::u16string ModulePath(HMODULE module) {
  std::vector<WCHAR> buffer(4096);
  DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
  return std::u16string(buffer.data(), n < buffer.size() ? n : 0);
}

HRESULT RunScript(const char16_t* script, const std::u16string& modulePath, const ComServerInfo& info, bool perUser,
                  bool registering) {
  // A class or module without a script has nothing to do and counts as success.
  if (!script) return S_OK;
  ComRegistrar registrar;
  registrar.SetPerUser(perUser);
  registrar.AddReplacement(u"MODULE", modulePath.c_str());
  if (info.appId) registrar.AddReplacement(u"APPID", info.appId);
  return registering ? registrar.StringRegister(script) : registrar.StringUnregister(script);
}

// HKEY_CLASSES_ROOT stands for the user's classes while a per-user category call runs.
class PerUserClasses {
 public:
  // Needed because CategoryManager writes to HKEY_CLASSES_ROOT and has no per-user switch. The
  // override holds for the whole process, not just this thread, so the scope should stay short.
  explicit PerUserClasses(bool perUser) {
    if (!perUser) return;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &classes_,
                        nullptr) == ERROR_SUCCESS)
      RegOverridePredefKey(HKEY_CLASSES_ROOT, classes_);
  }
  ~PerUserClasses() {
    if (!classes_) return;
    // The mapping is taken back before the key it points to is closed.
    RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    RegCloseKey(classes_);
  }
  PerUserClasses(const PerUserClasses&) = delete;
  PerUserClasses& operator=(const PerUserClasses&) = delete;

 private:
  HKEY classes_ = nullptr;
};

void DeleteIfEmpty(REFCLSID clsid, const char16_t* kind) {
  std::u16string key = u"CLSID\\" + com::GuidText(clsid) + u"\\" + kind;
  RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());  // fails while subkeys remain
}

HRESULT Categories(const ComClassEntry& entry, bool perUser, bool registering) {
  if (!entry.categoryCount) return S_OK;
  // Must outlive the manager calls and the DeleteIfEmpty calls below, so that they reach the same
  // classes root.
  PerUserClasses scope(perUser);
  ICatRegister* manager = nullptr;
  // Categories are optional: when no manager can be created, the class still registers and
  // unregisters successfully.
  if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                              reinterpret_cast<void**>(&manager))) ||
      !manager)
    return S_OK;
  HRESULT hr = S_OK;
  for (UINT i = 0; SUCCEEDED(hr) && i < entry.categoryCount; ++i) {
    // The manager takes a non-const pointer, so it gets a copy of the entry's ID.
    CATID id = entry.categories[i];
    hr = registering ? manager->RegisterClassImplCategories(entry.clsid, 1, &id)
                     : manager->UnRegisterClassImplCategories(entry.clsid, 1, &id);
  }
  manager->Release();
  if (SUCCEEDED(hr) && !registering) {
    DeleteIfEmpty(entry.clsid, u"Required Categories");
    DeleteIfEmpty(entry.clsid, u"Implemented Categories");
  }
  return hr;
}

// Returns null when the library or the function is missing, and the callers then use the
// machine-wide call. The library is not freed here, which keeps the returned pointer valid.
template <class Function>
Function UserTypeLibCall(const char* name) {
  HMODULE oleaut = LoadLibraryA("OLEAUT32.DLL");
  return oleaut ? reinterpret_cast<Function>(GetProcAddress(oleaut, name)) : nullptr;
}

HRESULT RegisterLibrary(const std::u16string& modulePath, bool perUser) {
  ITypeLib* library = nullptr;
  HRESULT hr = LoadTypeLib(modulePath.c_str(), &library);
  if (FAILED(hr)) return hr;
  // The per-user function takes a writable string, hence the copy.
  std::u16string path = modulePath;
  auto forUser = perUser ? UserTypeLibCall<PFNRegisterTypeLibForUser>("RegisterTypeLibForUser") : nullptr;
  hr = forUser ? forUser(library, &path[0], nullptr) : RegisterTypeLib(library, path.c_str(), nullptr);
  library->Release();
  return hr;
}

HRESULT UnregisterLibrary(const std::u16string& modulePath, bool perUser) {
  ITypeLib* library = nullptr;
  HRESULT hr = LoadTypeLib(modulePath.c_str(), &library);
  if (FAILED(hr)) return hr;
  TLIBATTR* attr = nullptr;
  // The library's own attributes identify what to unregister, so the module must still be loadable
  // as a type library at this point. They are released before the library that owns them.
  hr = library->GetLibAttr(&attr);
  if (SUCCEEDED(hr)) {
    auto forUser = perUser ? UserTypeLibCall<PFNUnRegisterTypeLibForUser>("UnRegisterTypeLibForUser") : nullptr;
    hr = forUser ? forUser(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind)
                 : UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
    library->ReleaseTLibAttr(attr);
  }
  library->Release();
  return hr;
}

HRESULT Register(HMODULE module, const ComServerInfo& info, bool perUser) {
  std::u16string path = ModulePath(module);
  if (path.empty()) return E_UNEXPECTED;
  HRESULT hr = RunScript(info.moduleScript, path, info, perUser, true);
  for (UINT i = 0; SUCCEEDED(hr) && i < info.classCount; ++i) {
    hr = RunScript(info.classes[i].script, path, info, perUser, true);
    if (SUCCEEDED(hr)) hr = Categories(info.classes[i], perUser, true);
  }
  if (SUCCEEDED(hr) && info.typeLibrary) hr = RegisterLibrary(path, perUser);
  // Other success codes, such as S_FALSE, are reported as S_OK.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT Unregister(HMODULE module, const ComServerInfo& info, bool perUser) {
  std::u16string path = ModulePath(module);
  if (path.empty()) return E_UNEXPECTED;
  HRESULT hr = S_OK;
  for (UINT i = 0; SUCCEEDED(hr) && i < info.classCount; ++i) {
    // Categories go before the script: a category key left below the class key would count as a
    // subkey and keep an unmarked class key from being removed.
    hr = Categories(info.classes[i], perUser, false);
    if (SUCCEEDED(hr)) hr = RunScript(info.classes[i].script, path, info, perUser, false);
  }
  if (SUCCEEDED(hr) && info.typeLibrary) hr = UnregisterLibrary(path, perUser);
  if (SUCCEEDED(hr)) hr = RunScript(info.moduleScript, path, info, perUser, false);
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace

HRESULT ComRegisterServer(HMODULE module, const ComServerInfo& info, bool perUser) {
  return UnderSystemLocale([&] { return Register(module, info, perUser); });
}

HRESULT ComUnregisterServer(HMODULE module, const ComServerInfo& info, bool perUser) {
  return UnderSystemLocale([&] { return Unregister(module, info, perUser); });
}

bool ComIsPerUserCommandLine(LPCWSTR commandLine) {
  return commandLine && com::SameName(u"user", commandLine);
}

HRESULT ComInstallServer(HMODULE module, const ComServerInfo& info, BOOL install, LPCWSTR commandLine,
                         bool* perUser) {
  try {
    // The flag is only ever switched on here; a caller's true stays true whatever the command line
    // says. With a null perUser the command line is not looked at and the machine-wide form is
    // used.
    if (perUser && ComIsPerUserCommandLine(commandLine)) *perUser = true;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  bool user = perUser && *perUser;
  if (!install) return ComUnregisterServer(module, info, user);
  HRESULT hr = ComRegisterServer(module, info, user);
  // Registration may have stopped half-way, so its entries are removed again. The result of that
  // removal is dropped and the caller gets the original error.
  if (FAILED(hr)) ComUnregisterServer(module, info, user);
  return hr;
}

HRESULT ComServerClassObject(IClassFactory& factory, REFCLSID served, REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // One factory serves one class; for another class ID the caller gets an error and a null
  // pointer.
  if (!IsEqualCLSID(rclsid, served)) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(riid, ppv);
}

}  // namespace platform
