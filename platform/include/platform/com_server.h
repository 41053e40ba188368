// Self-registration of an in-process server, as its DllRegisterServer, DllUnregisterServer and
// DllInstall run it. Registration, under the system default thread locale (restored afterwards):
// the module script, then per class its script and implemented categories (through the standard
// category manager; skipped when it cannot be created), then the type library from the module
// (RegisterTypeLib, or RegisterTypeLibForUser looked up in OLEAUT32.DLL, falling back to the
// machine-wide call when the lookup fails). The first failure ends it with its HRESULT. Unregistration
// runs the same steps backwards and the module script last, only when everything before succeeded.
// Per-user mode writes under HKEY_CURRENT_USER\Software\Classes. Scripts get the replacements MODULE
// (the module's full path) and APPID. No exception leaves these calls.
#pragma once

#include "platform/com_category.h"
#include "platform/module.h"

namespace platform {

struct ComClassEntry {
  CLSID clsid;
  const char16_t* script;
  const CATID* categories;
  UINT categoryCount;
};

struct ComServerInfo {
  const char16_t* moduleScript;  // null: none
  const char16_t* appId;         // the APPID replacement, "{...}"; null: none
  const ComClassEntry* classes;
  UINT classCount;
  bool typeLibrary;  // the module hands over a type library to register
};

HRESULT ComRegisterServer(HMODULE module, const ComServerInfo& info, bool perUser);
HRESULT ComUnregisterServer(HMODULE module, const ComServerInfo& info, bool perUser);

// DllInstall's command line asks for per-user mode: "user" ignoring case, nothing after it.
bool ComIsPerUserCommandLine(LPCWSTR commandLine);

// DllGetClassObject of a server with one class: its class object for the served CLSID, else
// CLASS_E_CLASSNOTAVAILABLE.
HRESULT ComServerClassObject(IClassFactory& factory, REFCLSID served, REFCLSID rclsid, REFIID riid, LPVOID* ppv);

// DllInstall: the command line may switch *perUser on for the rest of the process; install FALSE
// unregisters; install TRUE registers and, when that fails, unregisters and answers the failure.
HRESULT ComInstallServer(HMODULE module, const ComServerInfo& info, BOOL install, LPCWSTR commandLine,
                         bool* perUser);

}  // namespace platform
