#include "builtin_classes.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "CategoryManager.h"
#include "platform/com_object.h"
#include "platform/module.h"
#include "platform/taskschd.h"

namespace platform {
namespace com {
namespace {

bool Knob(const char* name) {
  const char* value = std::getenv(name);
  return value && *value && std::strcmp(value, "0") != 0;
}

ProcessClassFactory<CategoryManager> g_categoryManagerFactory;

// System classes served by other platform groups: their library (found beside this one) is loaded
// on first use and hands out the class object through the named entry.
struct SystemClass {
  const CLSID* clsid;
  const char* library;
  const char* entry;
};
const SystemClass kSystemClasses[] = {
    {&CLSID_TaskScheduler, PLATFORM_TASKS_LIBRARY, "TaskSchedulerClassObject"},
};

HRESULT SystemClassObject(const SystemClass& entry, REFIID riid, LPVOID* ppv) {
  HMODULE module = LoadLibraryA(entry.library);  // kept for the life of the process
  if (!module) return CO_E_DLLNOTFOUND;
  auto getClassObject = reinterpret_cast<HRESULT (*)(REFIID, LPVOID*)>(GetProcAddress(module, entry.entry));
  if (!getClassObject) return CO_E_ERRORINDLL;
  return getClassObject(riid, ppv);
}

}  // namespace

bool BuiltinClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv, HRESULT* hr) {
  for (const SystemClass& entry : kSystemClasses)
    if (IsEqualCLSID(clsid, *entry.clsid)) {
      *hr = SystemClassObject(entry, riid, ppv);
      return true;
    }
  if (!IsEqualCLSID(clsid, CLSID_StdComponentCategoriesMgr)) return false;
  *hr = Knob("TOKENSUITE_COM_NO_CATEGORY_MANAGER") ? REGDB_E_CLASSNOTREG
                                                    : g_categoryManagerFactory.QueryInterface(riid, ppv);
  return true;
}

}  // namespace com
}  // namespace platform
