/*
 * Tests GUID text conversion, per-thread COM initialisation and in-process activation of a probe
 * module whose path comes from the environment. The Activation fixture gives each of its tests a
 * private registry root, an initialised thread and a loaded, registered probe, then takes them
 * away in the opposite order. The tests change registrations or reference counts and assert the
 * exact HRESULT, mostly together with what the call leaves in its out parameters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "ComProbeIds.h"
#include "com_test_support.h"
#include "platform/com_category.h"
#include "platform/com_safety.h"
#include "platform/module.h"

namespace {

using comtest::ProbePath;

// Each byte becomes one UTF-16 unit, which is right only for ASCII text, so the paths passed in
// must be ASCII.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string GuidString(REFGUID guid) {
  OLECHAR text[40];
  // The returned count includes the terminator: 32 digits, 4 hyphens and 2 braces make 38, plus 1
  // gives 39.
  EXPECT_EQ(39, StringFromGUID2(guid, text, 40));
  return text;
}

TEST(Guid, TextFormsAndErrors) {
  EXPECT_EQ(u"{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A61}", GuidString(CLSID_ComProbe));
  // One unit less than the 39 needed. The call must return 0 instead of cutting the text.
  OLECHAR shortBuffer[38];
  EXPECT_EQ(0, StringFromGUID2(CLSID_ComProbe, shortBuffer, 38));
  CLSID parsed{};
  ASSERT_EQ(S_OK, CLSIDFromString(u"{5e1a1b7c-2c3d-4e5f-8a9b-0c1d2e3f4a61}", &parsed));
  EXPECT_TRUE(IsEqualCLSID(CLSID_ComProbe, parsed));
  // In turn: no braces, one digit short, a plus sign for a hyphen, letters that are not hex
  // digits, and an empty text.
  const char16_t* bad[] = {u"5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A61", u"{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A6}",
                           u"{5E1A1B7C+2C3D-4E5F-8A9B-0C1D2E3F4A61}", u"{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4AGG}",
                           u""};
  for (const char16_t* text : bad) {
    SCOPED_TRACE(std::string(text, text + std::char_traits<char16_t>::length(text)));
    EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromString(text, &parsed));
  }
}

TEST(ComInit, CountsPerThreadAndKeepsTheModel) {
  EXPECT_EQ(S_OK, CoInitialize(nullptr));
  // S_FALSE still counts as an initialisation and needs its own CoUninitialize. The refused change
  // of model below does not count, so two calls bring the thread back to zero.
  EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  CoUninitialize();
  CoUninitialize();
  // A junk pointer that is not null proves that the failing call writes null itself.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CO_E_NOTINITIALIZED, CoCreateInstance(CLSID_ComProbe, nullptr, CLSCTX_ALL, IID_IUnknown, &object));
  EXPECT_EQ(nullptr, object);
}

// module_ is the test's own hold on the probe, so the module stays loaded whatever COM releases,
// until TearDown or the test gives that hold up.
class Activation : public comtest::RootFixture {
 protected:
  void SetUp() override {
    // The private root has to be in place before DllRegisterServer writes to the registry.
    RootFixture::SetUp();
    ASSERT_EQ(S_OK, CoInitialize(nullptr));
    module_ = LoadLibraryA(ProbePath().c_str());
    ASSERT_NE(nullptr, module_);
    auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllRegisterServer"));
    ASSERT_NE(nullptr, registerServer);
    ASSERT_EQ(S_OK, registerServer());
  }
  void TearDown() override {
    // The fixture's hold goes first, so that CoFreeUnusedLibraries can drop the module while COM
    // is still initialised. A test that gave up its hold leaves module_ null here.
    FreeLibrary(module_);
    CoFreeUnusedLibraries();
    CoUninitialize();
    RootFixture::TearDown();
  }

  // Registers a class whose InprocServer32 names `path` (nothing: no InprocServer32 key).
  static void RegisterClass(REFCLSID clsid, const std::string* path) {
    std::u16string key = u"CLSID\\" + GuidString(clsid);
    HKEY handle = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &handle, nullptr));
    RegCloseKey(handle);
    // Leaves a class that is known but names no in-process server.
    if (!path) return;
    std::u16string value = Wide(*path);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, (key + u"\\InprocServer32").c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &handle, nullptr));
    // A null name writes the key's default value. The size is in bytes and includes the
    // terminator, so a path of 10 characters is stored as 22 bytes.
    RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * 2));
    RegCloseKey(handle);
  }

  HMODULE module_ = nullptr;
};

TEST_F(Activation, ProgIdsResolveDirectlyAndThroughCurVer) {
  CLSID clsid{};
  ASSERT_EQ(S_OK, CLSIDFromProgID(u"SuiteTest.ComProbe.1", &clsid));
  EXPECT_TRUE(IsEqualCLSID(CLSID_ComProbe, clsid));
  // Cleared so that the second lookup cannot pass on the answer of the first.
  clsid = CLSID_NULL;
  ASSERT_EQ(S_OK, CLSIDFromProgID(u"SuiteTest.ComProbe", &clsid));
  EXPECT_TRUE(IsEqualCLSID(CLSID_ComProbe, clsid));
  EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(u"SuiteTest.Missing", &clsid));
  // A text that is not in GUID form is tried as a ProgID, so CLSIDFromString accepts both.
  EXPECT_EQ(S_OK, CLSIDFromString(u"SuiteTest.ComProbe", &clsid));
  EXPECT_TRUE(IsEqualCLSID(CLSID_ComProbe, clsid));
}

TEST_F(Activation, BrokenRegistrationsGiveTheirResults) {
  std::string missing = root_ + "/missing.dll";
  std::string text = root_ + "/text.dll";
  std::ofstream(text) << "not a module";
  std::string plain = comtest::PlainModulePath();
  std::string probe = ProbePath();
  // The last byte is replaced for each row, so no row sees the registration another one made.
  const CLSID base = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0, 0, 0, 0, 0, 0}};
  struct Case {
    const char* name;
    const std::string* path;
    bool registered;
    DWORD context;
    HRESULT hr;
  };
  // The first six rows each get one step further before they fail: no class key, no server path,
  // no file, a file that cannot be loaded, a module without the entry point, and an entry point
  // that refuses the CLSID.
  Case cases[] = {
      {"unknown class", nullptr, false, CLSCTX_ALL, REGDB_E_CLASSNOTREG},
      {"no InprocServer32", nullptr, true, CLSCTX_ALL, REGDB_E_CLASSNOTREG},
      {"no file", &missing, true, CLSCTX_ALL, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {"not a module", &text, true, CLSCTX_ALL, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)},
      {"no DllGetClassObject", &plain, true, CLSCTX_ALL, CO_E_ERRORINDLL},
      {"class the module does not serve", &probe, true, CLSCTX_ALL, CLASS_E_CLASSNOTAVAILABLE},
      {"out of process only", nullptr, false, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
  };
  BYTE n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CLSID clsid = base;
    clsid.Data4[7] = ++n;
    if (c.registered) RegisterClass(clsid, c.path);
    // The fixture has registered the probe as an in-process server, so here the failure comes from
    // the requested context alone.
    if (c.context == CLSCTX_LOCAL_SERVER) clsid = CLSID_ComProbe;
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(c.hr, CoCreateInstance(clsid, nullptr, c.context, IID_IUnknown, reinterpret_cast<void**>(&object)));
    EXPECT_EQ(nullptr, object);
  }
}

// An outer object that counts the references it is given.
struct Outer : IUnknown {
  // The first reference stands for the test's own variable.
  ULONG refs = 1;
  IUnknown* inner = nullptr;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // An aggregate has one identity, the outer object's, so IUnknown is answered here and other
    // interfaces come from the inner object. inner must be set before any of those is asked for.
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = this;
      ++refs;
      return S_OK;
    }
    return inner->QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return ++refs; }
  // Only counts. The object lives on the stack, so reaching 0 must not delete it.
  ULONG Release() override { return --refs; }
};

TEST_F(Activation, AggregatedObjectDelegatesToTheOuterObject) {
  Outer outer;
  void* refused = nullptr;
  // With an outer object, creation must ask for IUnknown, because the outer needs the inner
  // object's own, non-delegating one. Any other interface is refused.
  EXPECT_EQ(CLASS_E_NOAGGREGATION,
            CoCreateInstance(CLSID_ComProbe, &outer, CLSCTX_INPROC_SERVER, IID_IComProbe, &refused));
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ComProbe, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&outer.inner)));
  // Creation leaves no reference on the outer object. If it did, the two would keep each other
  // alive.
  EXPECT_EQ(1u, outer.refs);
  IComProbe* probe = nullptr;
  ASSERT_EQ(S_OK, outer.inner->QueryInterface(IID_IComProbe, reinterpret_cast<void**>(&probe)));
  // An interface of the inner object counts on the outer one, hence 1 becomes 2.
  EXPECT_EQ(2u, outer.refs);
  IUnknown* identity = nullptr;
  // The probe passes this query to Outer, so the caller gets the outer object. The reference it
  // adds is given back by identity->Release().
  ASSERT_EQ(S_OK, probe->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
  EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
  identity->Release();
  LONG sum = 0;
  EXPECT_EQ(S_OK, probe->Add(2, 3, &sum));
  EXPECT_EQ(5, sum);
  probe->Release();
  EXPECT_EQ(1u, outer.refs);
  // The inner object's own count is separate from the outer's. This was its last reference.
  EXPECT_EQ(0u, outer.inner->Release());
}

TEST_F(Activation, ObjectSafetyOptionsOnlyGainBits) {
  IObjectSafety* safety = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ComProbe, nullptr, CLSCTX_ALL, IID_IObjectSafety,
                                   reinterpret_cast<void**>(&safety)));
  // 9 matches no expected result, so the checks below show that both values were written.
  DWORD supported = 9, enabled = 9;
  EXPECT_EQ(S_OK, safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled));
  EXPECT_EQ(1u, supported);
  EXPECT_EQ(0u, enabled);
  EXPECT_EQ(E_FAIL, safety->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &enabled));
  EXPECT_EQ(S_OK, safety->SetInterfaceSafetyOptions(IID_IDispatch, 1, 1));
  // Mask 1 with value 0 asks to clear the bit. The call succeeds, yet enabled reads 1 afterwards:
  // a bit once set stays set.
  EXPECT_EQ(S_OK, safety->SetInterfaceSafetyOptions(IID_IDispatch, 1, 0));
  EXPECT_EQ(S_OK, safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled));
  EXPECT_EQ(1u, enabled);
  EXPECT_EQ(E_FAIL, safety->SetInterfaceSafetyOptions(IID_IDispatch, 0, 0));
  // An interface the object does not offer gives E_NOINTERFACE. IComProbe below is one it does
  // offer but has no options for, so that gives E_FAIL and both outputs become 0.
  EXPECT_EQ(E_NOINTERFACE, safety->GetInterfaceSafetyOptions(IID_IPersistStreamInit, &supported, &enabled));
  EXPECT_EQ(E_NOINTERFACE, safety->SetInterfaceSafetyOptions(IID_IPersistStorage, 2, 2));
  EXPECT_EQ(E_FAIL, safety->GetInterfaceSafetyOptions(IID_IComProbe, &supported, &enabled));
  EXPECT_EQ(0u, supported);
  EXPECT_EQ(0u, enabled);
  EXPECT_EQ(E_FAIL, safety->SetInterfaceSafetyOptions(IID_IObjectSafety, 1, 1));
  safety->Release();
}

TEST_F(Activation, UnusedModuleIsFreedOnlyWhenNothingHoldsIt) {
  // Gives up the fixture's hold so that only COM keeps the module loaded. Setting module_ to null
  // stops TearDown from releasing it twice.
  FreeLibrary(module_);
  module_ = nullptr;
  IComProbe* probe = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ComProbe, nullptr, CLSCTX_ALL, IID_IComProbe,
                                   reinterpret_cast<void**>(&probe)));
  IClassFactory* factory = nullptr;
  ASSERT_EQ(S_OK, CoGetClassObject(CLSID_ComProbe, CLSCTX_ALL, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)));
  // The lock belongs to the module and outlives the factory it was set through.
  EXPECT_EQ(S_OK, factory->LockServer(TRUE));
  factory->Release();
  CoFreeUnusedLibraries();
  // GetModuleHandleA adds no reference, so looking does not keep the module loaded.
  EXPECT_NE(nullptr, GetModuleHandleA(ProbePath().c_str()));
  probe->Release();
  CoFreeUnusedLibraries();
  EXPECT_NE(nullptr, GetModuleHandleA(ProbePath().c_str())) << "the server lock holds the module";
  // The earlier factory is gone, so a new one is fetched to undo the lock.
  ASSERT_EQ(S_OK, CoGetClassObject(CLSID_ComProbe, CLSCTX_ALL, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)));
  factory->LockServer(FALSE);
  factory->Release();
  CoFreeUnusedLibraries();
  // Neither an object nor a lock is left, so the last CoFreeUnusedLibraries has unloaded the
  // module.
  EXPECT_EQ(nullptr, GetModuleHandleA(ProbePath().c_str()));
}

TEST_F(Activation, CategoryManagerAndItsKnob) {
  ICatRegister* manager = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                                   reinterpret_cast<void**>(&manager)));
  CATID id = CATID_SafeForScripting;
  const CLSID other = {0x99999999, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  // The class itself is not registered. The call creates the keys below CLSID on its own.
  EXPECT_EQ(S_OK, manager->RegisterClassImplCategories(other, 1, &id));
  std::u16string key = u"CLSID\\" + GuidString(other) + u"\\Implemented Categories\\" + GuidString(id);
  EXPECT_TRUE(comtest::HasKey(HKEY_CLASSES_ROOT, key));
  EXPECT_EQ(S_OK, manager->UnRegisterClassImplCategories(other, 1, &id));
  EXPECT_FALSE(comtest::HasKey(HKEY_CLASSES_ROOT, key));
  manager->Release();
  // Takes effect in the running process and applies to all of it, so it has to be unset before
  // another test needs the manager.
  setenv("TOKENSUITE_COM_NO_CATEGORY_MANAGER", "1", 1);
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_ICatRegister, reinterpret_cast<void**>(&manager)));
  unsetenv("TOKENSUITE_COM_NO_CATEGORY_MANAGER");
}

}  // namespace
