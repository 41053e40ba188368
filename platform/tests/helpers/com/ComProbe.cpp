// A small in-process server for the COM tests: a dual interface with text, long and unsigned
// arguments and results, a method that leaves its result null, aggregation, IObjectSafety (ComProbe)
// and a class without it (ComPlain).
#include <cstdio>
#include <string>

#include "ComProbeIds.h"
#include "platform/com_dispatch.h"
#include "platform/com_object.h"
#include "platform/com_safety.h"
#include "platform/com_server.h"
#include "platform/export.h"

namespace {

// Shared by both classes through Module() and asked by DllCanUnloadNow whether the library may be
// unloaded.
platform::ComModule g_module;
// DllInstall passes its address on, and the two registration functions read it. Without DllInstall
// it stays false.
bool g_perUser = false;

// Type library.
const platform::ComParam kEcho[] = {{u"text", VT_BSTR, PARAMFLAG_FIN},
                                    {u"result", VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const platform::ComParam kConcat[] = {{u"first", VT_BSTR, PARAMFLAG_FIN},
                                      {u"second", VT_BSTR, PARAMFLAG_FIN},
                                      {u"result", VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const platform::ComParam kAdd[] = {{u"a", VT_I4, PARAMFLAG_FIN},
                                   {u"b", VT_I4, PARAMFLAG_FIN},
                                   {u"result", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const platform::ComParam kTwice[] = {{u"value", VT_UI4, PARAMFLAG_FIN},
                                     {u"result", VT_UI4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const platform::ComParam kDescribe[] = {{u"text", VT_BSTR, PARAMFLAG_FIN},
                                        {u"number", VT_I4, PARAMFLAG_FIN},
                                        {u"count", VT_UI4, PARAMFLAG_FIN},
                                        {u"result", VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const platform::ComParam kLength[] = {{u"text", VT_BSTR, PARAMFLAG_FIN},
                                      {u"result", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
// The one method with no result parameter: its answer is the HRESULT itself.
const platform::ComParam kFail[] = {{u"code", VT_I4, PARAMFLAG_FIN}};

// The number after each parameter table is its length, written by hand, so it must change together
// with the table. LeaveNull borrows Echo's table because the signature is the same. The ids skip
// 8, so they cannot be used as array positions.
const platform::ComMethod kMethods[] = {
    {1, u"Echo", kEcho, 2, u"回显文本"},
    {2, u"Concat", kConcat, 3, u"Joins two texts"},
    {3, u"Add", kAdd, 3, u"Adds two numbers"},
    {4, u"Twice", kTwice, 2, nullptr},
    {5, u"Describe", kDescribe, 4, u"text|number|count"},
    {6, u"LeaveNull", kEcho, 2, u"Leaves the result null"},
    {7, u"Length", kLength, 2, u"Characters of the text, -1 for a null text"},
    {9, u"Fail", kFail, 1, u"Answers the code as its HRESULT"},
};

const platform::ComInterfaceType kInterfaces[] = {
    {IID_IComProbe, u"IComProbe", u"IComProbe interface", TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FNONEXTENSIBLE,
     kMethods, sizeof kMethods / sizeof kMethods[0]},
};

// Both classes name the same default interface; they differ only in what their GetInterface
// answers.
const platform::ComClassType kClasses[] = {
    {CLSID_ComProbe, u"ComProbe", u"ComProbe Class", TYPEFLAG_FCANCREATE, IID_IComProbe},
    {CLSID_ComPlain, u"ComPlain", u"ComPlain Class", TYPEFLAG_FCANCREATE, IID_IComProbe},
};

// The 1 and the 2 count the entries of kInterfaces and kClasses and must be kept in step with
// them.
const platform::ComTypeLibrary kTypeLibrary = {
    LIBID_ComProbeLib, 1, 0, 0, u"ComProbeLib", u"ComProbe 1.0 Type Library", kInterfaces, 1, kClasses, 2};

// Objects in one source file are initialized in the order they are declared, so this stays below
// the tables it refers to.
const platform::ComTypeLibraryHandle g_typeLibrary(kTypeLibrary);

// Registration.
const char16_t kModuleScript[] = uR"(HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s 'ComProbe'
  }
})";

// The identifiers are repeated here as text, so they must be kept equal to the class and library
// constants. As in ATL registrar scripts, NoRemove protects the shared CLSID key on
// unregistration, and ForceRemove clears an old class key before writing the new one.
const char16_t kProbeScript[] = uR"(HKCR
{
  SuiteTest.ComProbe.1 = s 'ComProbe Class'
  {
    CLSID = s '{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A61}'
  }
  SuiteTest.ComProbe = s 'ComProbe Class'
  {
    CurVer = s 'SuiteTest.ComProbe.1'
  }
  NoRemove CLSID
  {
    ForceRemove {5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A61} = s 'ComProbe Class'
    {
      ProgID = s 'SuiteTest.ComProbe.1'
      VersionIndependentProgID = s 'SuiteTest.ComProbe'
      ForceRemove Programmable
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
      TypeLib = s '{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A5B}'
      Version = s '1.0'
    }
  }
})";

// Has a single program name with no version, so there is no CurVer or ProgID entry to follow.
const char16_t kPlainScript[] = uR"(HKCR
{
  SuiteTest.ComPlain = s 'ComPlain Class'
  {
    CLSID = s '{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A62}'
  }
  NoRemove CLSID
  {
    ForceRemove {5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A62} = s 'ComPlain Class'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
      TypeLib = s '{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A5B}'
    }
  }
})";

const CATID kSafeCategories[] = {CATID_SafeForScripting, CATID_SafeForInitializing};

// Only ComProbe is listed in the safety categories, matching the interface it answers; ComPlain
// has a null list with count 0.
const platform::ComClassEntry kClassEntries[] = {
    {CLSID_ComProbe, kProbeScript, kSafeCategories, 2},
    {CLSID_ComPlain, kPlainScript, nullptr, 0},
};

const platform::ComServerInfo kServer = {kModuleScript, u"{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A63}", kClassEntries, 2,
                                         true};

// A null BSTR counts as empty text. The length comes from the BSTR itself, so zero characters
// inside the text are kept.
std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

// The new string belongs to the caller, who frees it with SysFreeString. A null result pointer is
// refused before anything is allocated.
HRESULT Answer(const std::u16string& text, BSTR* result) {
  if (!result) return E_POINTER;
  *result = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *result ? S_OK : E_OUTOFMEMORY;
}

// snprintf rather than std::to_string, whose shared digit table would keep the module from unloading.
std::u16string Decimal(long long value) {
  // The longest value, -9223372036854775808, takes 20 characters plus the terminator, so 24 is
  // enough.
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%lld", value);
  // A negative count from snprintf means failure and gives an empty text. Widening char by char
  // works because the output is only digits and a minus sign.
  return std::u16string(digits, digits + (n > 0 ? n : 0));
}

// The methods both classes share.
class ProbeMethods : public platform::DispatchImpl<IComProbe, &IID_IComProbe, &LIBID_ComProbeLib> {
 public:
  static platform::ComModule& Module() { return g_module; }

  HRESULT Echo(BSTR text, BSTR* result) override { return Answer(Text(text), result); }
  HRESULT Concat(BSTR first, BSTR second, BSTR* result) override { return Answer(Text(first) + Text(second), result); }
  // Adds as unsigned, because signed overflow is undefined in C++: 2147483647 + 1 wraps to
  // -2147483648.
  HRESULT Add(LONG a, LONG b, LONG* result) override {
    if (!result) return E_POINTER;
    *result = static_cast<LONG>(static_cast<ULONG>(a) + static_cast<ULONG>(b));
    return S_OK;
  }
  // Wraps on overflow: 2147483648 gives 0.
  HRESULT Twice(ULONG value, ULONG* result) override {
    if (!result) return E_POINTER;
    *result = value * 2;
    return S_OK;
  }
  // The text "ab" with -1 and 3 gives "ab|-1|3". Both numbers are widened to long long, so a count
  // of 4294967295 does not turn negative.
  HRESULT Describe(BSTR text, LONG number, ULONG count, BSTR* result) override {
    return Answer(Text(text) + u"|" + Decimal(number) + u"|" + Decimal(count), result);
  }
  // Succeeds without touching the result, so the caller sees null only if it set the pointer to
  // null beforehand.
  HRESULT LeaveNull(BSTR, BSTR*) override { return S_OK; }
  // Empty text gives 0, which lets a caller tell it apart from a null one.
  HRESULT Length(BSTR text, LONG* result) override {
    if (!result) return E_POINTER;
    *result = text ? static_cast<LONG>(SysStringLen(text)) : -1;
    return S_OK;
  }
  // Codes below zero reach the caller as failures; zero and positive ones count as success.
  HRESULT Fail(LONG code) override { return code; }
};

class ComProbe : public ProbeMethods, public platform::ObjectSafetyImpl<ComProbe> {
 public:
  // The object has several bases, so each cast picks the matching part of it. IUnknown is answered
  // with the same pointer as IComProbe, which keeps the object's COM identity the same for every
  // query. No reference is added here.
  void* GetInterface(REFIID riid) {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IComProbe))
      return static_cast<IComProbe*>(this);
    if (IsEqualIID(riid, IID_IObjectSafety)) return static_cast<IObjectSafety*>(this);
    return nullptr;
  }
};

class ComPlain : public ProbeMethods {
 public:
  // Leaves out IObjectSafety, so a host asking for it gets null and can be tested against a class
  // without it.
  void* GetInterface(REFIID riid) {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IComProbe))
      return static_cast<IComProbe*>(this);
    return nullptr;
  }
};

// One static factory per class, living as long as the module, so DllGetClassObject creates
// nothing.
platform::ComClassFactory<ComProbe> g_probeFactory;
platform::ComClassFactory<ComPlain> g_plainFactory;

}  // namespace

SUITE_EXPORT HRESULT DllCanUnloadNow() { return g_module.CanUnloadNow(); }

// The output is cleared first, so it is null when the class is unknown. Otherwise the factory's
// QueryInterface decides whether the requested interface exists.
SUITE_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (IsEqualCLSID(rclsid, CLSID_ComProbe)) return g_probeFactory.QueryInterface(riid, ppv);
  if (IsEqualCLSID(rclsid, CLSID_ComPlain)) return g_plainFactory.QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Uses whatever scope flag is current, so a DllInstall call that changes it has to come first.
SUITE_EXPORT HRESULT DllRegisterServer() {
  return platform::ComRegisterServer(platform::CurrentModule(), kServer, g_perUser);
}

SUITE_EXPORT HRESULT DllUnregisterServer() {
  return platform::ComUnregisterServer(platform::CurrentModule(), kServer, g_perUser);
}

// Hands over the address of the flag rather than its value, so that the command line can change
// the scope.
SUITE_EXPORT HRESULT DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) {
  return platform::ComInstallServer(platform::CurrentModule(), kServer, bInstall, pszCmdLine, &g_perUser);
}
