// The fake toolkit's in-process server: its class object, self-registration in the platform's
// registry and the test hooks.
#include <cstring>
#include <string>

#include "FakeControl.h"
#include "FakeToolkit.h"
#include "platform/com_server.h"
#include "platform/export.h"

namespace {

// In this registrar syntax NoRemove keeps the shared CLSID key when the server unregisters, while
// ForceRemove clears the class's own key before writing it, so values from an earlier registration
// do not linger.
const char16_t kClassScript[] = uR"(HKCR
{
  NoRemove CLSID
  {
    ForceRemove {B0EF56AD-D711-412D-BE74-A751595F3633} = s 'PexoToolkit Class'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Both'
      }
    }
  }
})";

const platform::ComClassEntry kClassEntries[] = {{CLSID_PexoToolkit, kClassScript, nullptr, 0}};
// The 1 matches the single element of kClassEntries; an added class entry needs it raised as well.
const platform::ComServerInfo kServer = {nullptr, nullptr, kClassEntries, 1, false};

platform::ComClassFactory<faketoolkit::FakeToolkit> g_factory;
// Registration and unregistration pass this same flag, so both act with one setting.
bool g_perUser = false;

// The answer counts the terminating zero and is the same whether or not anything was copied. For
// "ab" it is 3: a size of 3 copies all, while a size of 2 or a null buffer copies nothing and
// leaves the buffer untouched.
int CopyOut(const std::string& text, char* buffer, int size) {
  int needed = static_cast<int>(text.size()) + 1;
  if (buffer && size >= needed) std::memcpy(buffer, text.c_str(), static_cast<size_t>(needed));
  return needed;
}

faketoolkit::FakeControl& Control() { return faketoolkit::FakeControl::Instance(); }

}  // namespace

SUITE_EXPORT HRESULT DllCanUnloadNow() { return faketoolkit::FakeToolkit::Module().CanUnloadNow(); }

SUITE_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return platform::ComServerClassObject(g_factory, CLSID_PexoToolkit, rclsid, riid, ppv);
}

SUITE_EXPORT HRESULT DllRegisterServer() {
  return platform::ComRegisterServer(platform::CurrentModule(), kServer, g_perUser);
}

SUITE_EXPORT HRESULT DllUnregisterServer() {
  return platform::ComUnregisterServer(platform::CurrentModule(), kServer, g_perUser);
}

SUITE_EXPORT void FakeToolkit_Reset() { Control().Reset(); }

// Null texts become empty ones here, before they reach the control object.
SUITE_EXPORT void FakeToolkit_FailNext(const char* op, int count, int32_t code, const char* message) {
  Control().FailNext(op ? op : "", count, code, message ? message : "");
}

SUITE_EXPORT void FakeToolkit_FailHresult(const char* op, int count, int32_t hr) {
  Control().FailHresult(op ? op : "", count, hr);
}

SUITE_EXPORT void FakeToolkit_Delay(const char* op, int ms) { Control().Delay(op ? op : "", ms); }

SUITE_EXPORT void FakeToolkit_SetToken(const char* folder) { Control().SetTokenFolder(folder ? folder : ""); }

// The text is fetched anew on each call, so a log that grew after a size query can need more than
// that query answered; compare the answer with the size again.
SUITE_EXPORT int FakeToolkit_CallLog(char* buffer, int size) { return CopyOut(Control().CallLog(), buffer, size); }

SUITE_EXPORT int FakeToolkit_Libraries(char* buffer, int size) { return CopyOut(Control().Libraries(), buffer, size); }

SUITE_EXPORT int FakeToolkit_MaxInFlight() { return Control().MaxInFlight(); }

// Live component objects and outside references to the class object.
SUITE_EXPORT int FakeToolkit_Locks() { return faketoolkit::FakeToolkit::Module().LockCount(); }
