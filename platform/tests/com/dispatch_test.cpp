/*
 * Tests the probe's type library: what it describes, how it is registered and found, and the
 * late-bound calls that depend on it. The fixture loads the probe but does not register it, so
 * each test chooses when the library can be found. Tests that call through IDispatch first run
 * DllRegisterServer with Export, then get the object from Create. The remaining checks read the
 * registry keys back under the machine, user and merged roots.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ComProbeIds.h"
#include "com_test_support.h"
#include "platform/com_typelib.h"
#include "platform/module.h"

namespace {

// Widens byte by byte, so it is right only for ASCII text.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// object_ holds the object from Create and the fixture releases it, so tests must not. Create can
// be called once per test, since a second call would overwrite the pointer.
class TypeLibrary : public comtest::RootFixture {
 protected:
  void SetUp() override {
    RootFixture::SetUp();
    ASSERT_EQ(S_OK, CoInitialize(nullptr));
    module_ = LoadLibraryA(comtest::ProbePath().c_str());
    ASSERT_NE(nullptr, module_);
  }
  void TearDown() override {
    // Released before the module, because the code of Release lies in the probe.
    if (object_) object_->Release();
    FreeLibrary(module_);
    CoFreeUnusedLibraries();
    CoUninitialize();
    RootFixture::TearDown();
  }
  HRESULT Export(const char* name) {
    auto call = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, name));
    // A missing export becomes a failing HRESULT, so the caller's assertion reports it instead of
    // a call through null.
    return call ? call() : E_NOTIMPL;
  }
  // Needs the class key in the registry, so DllRegisterServer must have run before.
  IDispatch* Create() {
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_ComProbe, nullptr, CLSCTX_ALL, IID_IDispatch,
                                     reinterpret_cast<void**>(&object_)));
    return object_;
  }

  HMODULE module_ = nullptr;
  IDispatch* object_ = nullptr;
};

TEST_F(TypeLibrary, DescribesTheModulesTable) {
  ITypeLib* library = nullptr;
  ASSERT_EQ(S_OK, LoadTypeLib(Wide(comtest::ProbePath()).c_str(), &library));
  EXPECT_EQ(3u, library->GetTypeInfoCount());
  ITypeInfo* info = nullptr;
  ASSERT_EQ(S_OK, library->GetTypeInfoOfGuid(IID_IComProbe, &info));
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
  EXPECT_EQ(TKIND_DISPATCH, attr->typekind);
  EXPECT_EQ(8, attr->cFuncs);
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
  info->ReleaseTypeAttr(attr);
  FUNCDESC* desc = nullptr;
  // The index counts from 0, so 7 is the last of the 8 functions. Its DISPID is 9.
  ASSERT_EQ(S_OK, info->GetFuncDesc(7, &desc));
  EXPECT_EQ(9, desc->memid) << "DISPIDs need not follow the slots";
  // The offset is in bytes: 3 IUnknown and 4 IDispatch slots come first, so function 7 is in slot
  // 14, and 14 * 8 = 112 with pointers of 8 bytes.
  EXPECT_EQ(14 * 8, desc->oVft);
  info->ReleaseFuncDesc(desc);
  ASSERT_EQ(S_OK, info->GetFuncDesc(0, &desc));
  ASSERT_EQ(2, desc->cParams);
  EXPECT_EQ(VT_BSTR, desc->lprgelemdescParam[0].tdesc.vt);
  // The method's result is its last parameter, a pointer to a BSTR marked as out and retval.
  EXPECT_EQ(VT_PTR, desc->lprgelemdescParam[1].tdesc.vt);
  EXPECT_EQ(VT_BSTR, desc->lprgelemdescParam[1].tdesc.lptdesc->vt);
  EXPECT_EQ(PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, desc->lprgelemdescParam[1].paramdesc.wParamFlags);
  info->ReleaseFuncDesc(desc);
  // help starts as a junk pointer to prove that a member without a help text gets null written.
  BSTR name = nullptr, help = reinterpret_cast<BSTR>(1);
  // GetDocumentation takes the DISPID, not the index used by GetFuncDesc.
  ASSERT_EQ(S_OK, info->GetDocumentation(4, &name, &help, nullptr, nullptr));
  EXPECT_EQ(std::u16string(u"Twice"), name);
  EXPECT_EQ(nullptr, help);
  SysFreeString(name);
  ASSERT_EQ(S_OK, info->GetDocumentation(1, nullptr, &help, nullptr, nullptr));
  // A help text outside ASCII must come through unchanged.
  EXPECT_EQ(std::u16string(u"回显文本"), help);
  SysFreeString(help);
  info->Release();
  library->Release();

  // A module without a type library and a file that does not exist give the same result.
  const std::string notTables[] = {comtest::PlainModulePath(), root_ + "/none.so"};
  for (const auto& path : notTables) EXPECT_EQ(TYPE_E_CANTLOADLIBRARY, LoadTypeLib(Wide(path).c_str(), &library));
}

TEST_F(TypeLibrary, FoundOnlyThroughTheRegistry) {
  ITypeLib* library = nullptr;
  // The probe is already loaded in this process, but that does not help: the lookup goes by the
  // registry alone.
  EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, LoadRegTypeLib(LIBID_ComProbeLib, 1, 0, 0, &library));
  ASSERT_EQ(S_OK, Export("DllRegisterServer"));
  // A locale other than 0 still finds the library.
  ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_ComProbeLib, 1, 0, 0x409, &library));
  library->Release();
  // Version 1.0 is registered. A higher minor version is not satisfied by it, and neither is
  // another major version.
  EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, LoadRegTypeLib(LIBID_ComProbeLib, 1, 1, 0, &library));
  EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, LoadRegTypeLib(LIBID_ComProbeLib, 2, 0, 0, &library));

  ASSERT_EQ(S_OK, UnRegisterTypeLib(LIBID_ComProbeLib, 1, 0, 0, SYS_WIN64));
  EXPECT_FALSE(comtest::HasKey(HKEY_CLASSES_ROOT, u"TypeLib\\{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A5B}"));
  EXPECT_FALSE(comtest::HasKey(HKEY_CLASSES_ROOT, u"Interface\\{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A60}"));
  // The first call removed the registration, so the second one finds nothing to remove.
  EXPECT_EQ(TYPE_E_REGISTRYACCESS, UnRegisterTypeLib(LIBID_ComProbeLib, 1, 0, 0, SYS_WIN64));
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Echo")};
  // The class key is still there, so the object can be created, but resolving a name needs the
  // type library and returns its lookup error.
  EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, Create()->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
}

TEST_F(TypeLibrary, NamesIgnoreCase) {
  ASSERT_EQ(S_OK, Export("DllRegisterServer"));
  IDispatch* object = Create();
  // paramId is the parameter's position counted from 0, so Count, the third of Describe, gives 2.
  // With an unknown parameter name the call fails, yet the method's id is still filled in and only
  // the parameter gets DISPID_UNKNOWN.
  const struct {
    const char16_t* method;
    const char16_t* param;
    HRESULT hr;
    DISPID id;
    DISPID paramId;
  } cases[] = {
      {u"Echo", nullptr, S_OK, 1, 0},        {u"ECHO", nullptr, S_OK, 1, 0},
      {u"fAiL", u"CODE", S_OK, 9, 0},        {u"describe", u"Count", S_OK, 5, 2},
      {u"Describe", u"nothing", DISP_E_UNKNOWNNAME, 5, DISPID_UNKNOWN},
      {u"Missing", nullptr, DISP_E_UNKNOWNNAME, DISPID_UNKNOWN, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method, c.method + std::char_traits<char16_t>::length(c.method)));
    LPOLESTR names[] = {const_cast<LPOLESTR>(c.method), const_cast<LPOLESTR>(c.param)};
    DISPID ids[2] = {0, 0};
    // Without a parameter name the second entry is null, so only one name is passed.
    EXPECT_EQ(c.hr, object->GetIDsOfNames(IID_NULL, names, c.param ? 2 : 1, 0, ids));
    EXPECT_EQ(c.id, ids[0]);
    if (c.param) {
      EXPECT_EQ(c.paramId, ids[1]);
    }
  }
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Echo")};
  DISPID id = 0;
  // The first argument is reserved and must be IID_NULL.
  EXPECT_EQ(DISP_E_UNKNOWNINTERFACE, object->GetIDsOfNames(IID_IComProbe, names, 1, 0, &id));
}

VARIANT Text(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  // A null text gives a VT_BSTR with a null pointer, which is not the same as an allocated empty
  // text.
  v.bstrVal = text ? SysAllocString(text) : nullptr;
  return v;
}

VARIANT Long(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

TEST_F(TypeLibrary, InvokeCoercesReversedArgumentsAndReportsWindowsResults) {
  ASSERT_EQ(S_OK, Export("DllRegisterServer"));
  IDispatch* object = Create();
  struct Case {
    const char* name;
    DISPID id;
    WORD flags;
    std::vector<VARIANT> args;  // in call order
    HRESULT hr;
    std::u16string answer;  // text form of the result
    // The index refers to the reversed array. With two arguments, a bad first one is reported as 1
    // and a bad second one as 0.
    UINT argErr;
  };
  // Method 4 doubles an unsigned 32-bit number: 2 * 4000000000 = 8000000000, less 4294967296
  // leaves 3705032704. A method may also be called with the property-get flag, but a property put
  // finds no member.
  Case cases[] = {
      {"reversed order", 2, DISPATCH_METHOD, {Text(u"first"), Text(u"second")}, S_OK, u"firstsecond", 0},
      {"text to long", 3, DISPATCH_METHOD, {Text(u"12"), Long(30)}, S_OK, u"42", 0},
      {"mixed types", 5, DISPATCH_METHOD, {Text(u"t"), Text(u"-3"), Long(7)}, S_OK, u"t|-3|7", 0},
      {"unsigned wraps", 4, DISPATCH_METHOD, {Text(u"4000000000")}, S_OK, u"3705032704", 0},
      {"property get of a method", 1, DISPATCH_PROPERTYGET, {Text(u"x")}, S_OK, u"x", 0},
      {"type mismatch", 3, DISPATCH_METHOD, {Long(1), Text(u"12abc")}, DISP_E_TYPEMISMATCH, u"", 0},
      {"mismatch of the first", 3, DISPATCH_METHOD, {Text(u"x"), Long(1)}, DISP_E_TYPEMISMATCH, u"", 1},
      {"negative unsigned", 4, DISPATCH_METHOD, {Long(-1)}, DISP_E_TYPEMISMATCH, u"", 0},
      {"missing argument", 3, DISPATCH_METHOD, {Long(1)}, DISP_E_BADPARAMCOUNT, u"", 0},
      {"extra argument", 1, DISPATCH_METHOD, {Text(u"a"), Text(u"b")}, DISP_E_BADPARAMCOUNT, u"", 0},
      {"unknown id", 8, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, u"", 0},
      {"property put", 1, DISPATCH_PROPERTYPUT, {Text(u"x")}, DISP_E_MEMBERNOTFOUND, u"", 0},
      {"method failure", 9, DISPATCH_METHOD, {Long(E_ACCESSDENIED)}, DISP_E_EXCEPTION, u"", 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // DISPPARAMS holds the last argument first. These are plain copies that share their texts with
    // c.args, so only c.args is cleared at the end.
    std::vector<VARIANT> reversed(c.args.rbegin(), c.args.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception{};
    // No row expects 99, so a mismatch that leaves the index unwritten is noticed.
    UINT argErr = 99;
    EXPECT_EQ(c.hr, object->Invoke(c.id, IID_NULL, 0, c.flags, &params, &result, &exception, &argErr));
    if (c.hr == S_OK) {
      VARIANT text;
      VariantInit(&text);
      // Numeric results are turned into text so that one column can hold every expected answer.
      ASSERT_EQ(S_OK, VariantChangeType(&text, &result, 0, VT_BSTR));
      EXPECT_EQ(c.answer, std::u16string(text.bstrVal, SysStringLen(text.bstrVal)));
      VariantClear(&text);
    }
    if (c.hr == DISP_E_TYPEMISMATCH) {
      EXPECT_EQ(c.argErr, argErr);
    }
    if (c.hr == DISP_E_EXCEPTION) {
      // The method's own failure code travels in scode, while Invoke itself returns
      // DISP_E_EXCEPTION.
      EXPECT_EQ(E_ACCESSDENIED, exception.scode);
    }
    VariantClear(&result);
    for (VARIANT& v : c.args) VariantClear(&v);
  }
}

TEST_F(TypeLibrary, NullTextStaysNullBothWays) {
  ASSERT_EQ(S_OK, Export("DllRegisterServer"));
  IDispatch* object = Create();
  const struct {
    DISPID id;
    const char16_t* in;
    VARTYPE vt;
    bool nullOut;
    LONG number;
  } cases[] = {
      {6, u"x", VT_BSTR, true, 0},      // the method leaves its result null
      {1, nullptr, VT_BSTR, false, 0},  // a null argument echoes as an empty text
      {7, nullptr, VT_I4, false, -1},   // the method sees the null
      {7, u"", VT_I4, false, 0},
  };
  for (const auto& c : cases) {
    VARIANT arg = Text(c.in), result;
    VariantInit(&result);
    DISPPARAMS params{&arg, nullptr, 1, 0};
    // The exception and argument-index pointers are optional, so null is passed for both.
    ASSERT_EQ(S_OK, object->Invoke(c.id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr));
    EXPECT_EQ(c.vt, result.vt);
    // nullOut matters only for text results and number only for VT_I4 results.
    if (c.vt == VT_BSTR) {
      EXPECT_EQ(c.nullOut, result.bstrVal == nullptr);
    }
    else EXPECT_EQ(c.number, result.lVal);
    VariantClear(&result);
    VariantClear(&arg);
  }
}

TEST_F(TypeLibrary, RegistrationKeysInBothModesAndTheLookupKnob) {
  ITypeLib* library = nullptr;
  std::u16string path = Wide(comtest::ProbePath());
  ASSERT_EQ(S_OK, LoadTypeLib(path.c_str(), &library));
  ASSERT_EQ(S_OK, RegisterTypeLib(library, path.c_str(), nullptr));
  const std::u16string version = u"TypeLib\\{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A5B}\\1.0";
  // RegisterTypeLib writes to the machine hive. The reads below use HKEY_CLASSES_ROOT, which shows
  // machine and user classes merged.
  EXPECT_EQ(u"ComProbe 1.0 Type Library", comtest::ReadText(HKEY_LOCAL_MACHINE, u"Software\\Classes\\" + version));
  EXPECT_EQ(path, comtest::ReadText(HKEY_CLASSES_ROOT, version + u"\\0\\win64"));
  EXPECT_EQ(u"0", comtest::ReadText(HKEY_CLASSES_ROOT, version + u"\\FLAGS"));
  const std::u16string itf = u"Interface\\{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A60}";
  EXPECT_EQ(u"IComProbe", comtest::ReadText(HKEY_CLASSES_ROOT, itf));
  // This is the system's own marshaler for interfaces described by a type library, so the probe
  // needs no proxy of its own.
  EXPECT_EQ(u"{00020424-0000-0000-C000-000000000046}", comtest::ReadText(HKEY_CLASSES_ROOT, itf + u"\\ProxyStubClsid32"));
  EXPECT_EQ(u"1.0", comtest::ReadText(HKEY_CLASSES_ROOT, itf + u"\\TypeLib", u"Version"));
  // Removes the machine-wide entry. Otherwise the check for it near the end would pass on this
  // leftover.
  ASSERT_EQ(S_OK, UnRegisterTypeLib(LIBID_ComProbeLib, 1, 0, 0, SYS_WIN64));

  // Looked up by name because the export can be absent, which the last part of this test brings
  // about.
  auto forUser = reinterpret_cast<PFNRegisterTypeLibForUser>(
      GetProcAddress(LoadLibraryA("OLEAUT32.DLL"), "RegisterTypeLibForUser"));
  ASSERT_NE(nullptr, forUser);
  ASSERT_EQ(S_OK, forUser(library, &path[0], nullptr));
  // Read straight from the user hive, since the merged view would not tell which of the two was
  // written.
  EXPECT_EQ(path, comtest::ReadText(HKEY_CURRENT_USER, u"Software\\Classes\\" + version + u"\\0\\win64"));
  EXPECT_EQ(S_OK, UnRegisterTypeLibForUser(LIBID_ComProbeLib, 1, 0, 0, SYS_WIN64));
  EXPECT_FALSE(comtest::HasKey(HKEY_CURRENT_USER, u"Software\\Classes\\" + version));
  library->Release();

  // Hides the two named exports from GetProcAddress in this process, as on a system that lacks the
  // per-user calls.
  setenv("TOKENSUITE_HIDDEN_EXPORTS", "RegisterTypeLibForUser,UnRegisterTypeLibForUser", 1);
  EXPECT_EQ(nullptr, GetProcAddress(LoadLibraryA("OLEAUT32.DLL"), "RegisterTypeLibForUser"));
  // The per-user install must still succeed: the class goes to the user hive while the type
  // library falls back to the machine hive.
  EXPECT_EQ(S_OK, reinterpret_cast<HRESULT (*)(BOOL, LPCWSTR)>(GetProcAddress(module_, "DllInstall"))(TRUE, u"user"));
  // The variable applies to the whole process, so it must not outlast this step.
  unsetenv("TOKENSUITE_HIDDEN_EXPORTS");
  EXPECT_TRUE(comtest::HasKey(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A61}"));
  EXPECT_TRUE(comtest::HasKey(HKEY_LOCAL_MACHINE, u"Software\\Classes\\" + version))
      << "without the per-user call the type library goes machine-wide";
  EXPECT_FALSE(comtest::HasKey(HKEY_CURRENT_USER, u"Software\\Classes\\" + version));
}

}  // namespace
