// The module of the certificate control: its class object, registration scripts and the five exports.
#include "certactivex/control/CertInfo.h"
#include "certactivex/control/CertInfoTypeLib.h"
#include "certactivex/module/CrashDump.h"
#include "platform/com_server.h"
#include "platform/export.h"

namespace {

using certactivex::CCertInfo;

// Handed over at load, for the process: never withdrawn at exit, where threads may still create objects.
__attribute__((constructor)) void HandTypeLibrary() {
  // Runs while the module is being loaded, so the type library is handed over before a host can
  // call one of the exports.
  platform::ComHandTypeLibrary(&certactivex::CertInfoTypeLibrary(), platform::ModuleAnchor());
}

platform::ComClassFactory<CCertInfo> g_factory;
// The two registration exports read this flag; DllInstall passes its address, so ComInstallServer
// can change it.
bool g_perUser = false;

// Every new control object installs the crash-dump filter, which stays for the process.
__attribute__((constructor)) void LinkCrashFilter() {
  // Only the function's address is stored here. Repeated object starts do no extra work, because
  // InstallCrashDumpFilter returns at once after the first time.
  certactivex::SetObjectStartHook(certactivex::InstallCrashDumpFilter);
}

// NoRemove keeps the AppID key, which other COM servers share, when this module is unregistered.
const char16_t kAppIdScript[] = uR"(HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s 'QivoCertActiveX'
    'QivoCertActiveX.DLL'
    {
      val AppID = s '%APPID%'
    }
  }
})";

// The class id appears here as text and must stay equal to CLSID_CertInfo, or clients would look
// up a class other than the one DllGetClassObject passes on. ForceRemove clears the old class key
// before it is written again, while NoRemove protects the shared CLSID key.
const char16_t kCertInfoScript[] = uR"(HKCR
{
  QivoCertActiveX.DapoCertInfo.1 = s 'DapoCertInfo Class'
  {
    CLSID = s '{6FA144DC-ADDC-45EE-B5D5-7F8888F92C36}'
  }
  QivoCertActiveX.DapoCertInfo = s 'DapoCertInfo Class'
  {
    CLSID = s '{6FA144DC-ADDC-45EE-B5D5-7F8888F92C36}'
    CurVer = s 'QivoCertActiveX.DapoCertInfo.1'
  }
  NoRemove CLSID
  {
    ForceRemove {6FA144DC-ADDC-45EE-B5D5-7F8888F92C36} = s 'DapoCertInfo Class'
    {
      ProgID = s 'QivoCertActiveX.DapoCertInfo.1'
      VersionIndependentProgID = s 'QivoCertActiveX.DapoCertInfo'
      ForceRemove Programmable
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
      TypeLib = s '{32360567-7CEB-4F08-BC6C-178BD488885F}'
    }
  }
})";

// Hosts look at these categories to decide whether a page may script the control or set its
// initial data.
const CATID kSafeCategories[] = {CATID_SafeForScripting, CATID_SafeForInitializing};
const platform::ComClassEntry kClasses[] = {{CLSID_CertInfo, kCertInfoScript, kSafeCategories, 2}};
const platform::ComServerInfo kServer = {kAppIdScript, u"{0D7151F5-C244-4499-ABE6-11EA00C389B5}", kClasses, 1, true};

}  // namespace

SUITE_EXPORT HRESULT DllCanUnloadNow() { return CCertInfo::Module().CanUnloadNow(); }

SUITE_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return platform::ComServerClassObject(g_factory, CLSID_CertInfo, rclsid, riid, ppv);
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
