// The module of the signing object: its class object, registration scripts, the toolkit wrapper made
// at load and the five exports.
#include "platform/com_server.h"
#include "platform/export.h"
#include "signcom/module/LinkedClientLibrary.h"
#include "signcom/object/SignCom.h"
#include "signcom/object/SignComTypeLib.h"
#include "signcom/toolkit/PexoWrap.h"

namespace {

using signcom::CSignCom;

// Handed over at load, for the process: never withdrawn at exit, where threads may still create objects.
__attribute__((constructor)) void HandTypeLibrary() {
  platform::ComHandTypeLibrary(&signcom::SignComTypeLibrary(), platform::ModuleAnchor());
}

platform::ComClassFactory<CSignCom> g_factory;
bool g_perUser = false;

// The toolkit wrapper reads keydefault.conf and XMLparam.txt beside the module when it loads, and
// reaches the server through the client library the module links.
struct ToolkitAtLoad {
  ToolkitAtLoad() {
    try {
      signcom::ToolkitSingleton()->SetClientLibrary(signcom::LinkedClientLibrary());
    } catch (...) {
    }
  }
} g_toolkitAtLoad;

const char16_t kModuleScript[] =
    uR"(HKCR
{
})";

const char16_t kSignComScript[] =
    uR"(HKCR
{
  SignCom.1 = s 'SignCom class'
  {
    CLSID = s '{bdfd300f-7bbd-4e1e-bc96-2cbee4e4142b}'
  }
  SignCom = s 'SignCom class'
  {
    CurVer = s 'SignCom.1'
  }
  NoRemove CLSID
  {
    ForceRemove {bdfd300f-7bbd-4e1e-bc96-2cbee4e4142b} = s 'SignCom class'
    {
      ProgID = s 'SignCom.1'
      VersionIndependentProgID = s 'SignCom'
      ForceRemove Programmable
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
      TypeLib = s '{4b5ba261-c549-44be-a7fe-824b8038f8b8}'
      Version = s '1.0'
    }
  }
})";

const CATID kSafeCategories[] = {CATID_SafeForScripting, CATID_SafeForInitializing};
const platform::ComClassEntry kClasses[] = {{CLSID_SignCom, kSignComScript, kSafeCategories, 2}};
const platform::ComServerInfo kServer = {kModuleScript, u"{4b5ba261-c549-44be-a7fe-824b8038f8b8}", kClasses, 1, true};

}  // namespace

SUITE_EXPORT HRESULT DllCanUnloadNow() { return CSignCom::Module().CanUnloadNow(); }

SUITE_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return platform::ComServerClassObject(g_factory, CLSID_SignCom, rclsid, riid, ppv);
}

SUITE_EXPORT HRESULT DllRegisterServer() {
  return platform::ComRegisterServer(platform::CurrentModule(), kServer, g_perUser);
}

SUITE_EXPORT HRESULT DllUnregisterServer() {
  return platform::ComUnregisterServer(platform::CurrentModule(), kServer, g_perUser);
}

SUITE_EXPORT HRESULT DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) {
  return platform::ComInstallServer(platform::CurrentModule(), kServer, bInstall, pszCmdLine, &g_perUser);
}
