// The fake enrolment component: every method the library calls records its name and arguments, one
// line per call, and answers what the test set (FakeEnrollSet). Methods the library never calls
// answer E_NOTIMPL.
#include <map>
#include <mutex>
#include <string>

#include "deridodazuv/enroll/IEnrollControl.h"
#include "platform/codepage.h"
#include "platform/export.h"
#include "platform/winerror.h"

namespace {

// Guards g_calls and g_answers. Both belong to the process and not to a control, so they outlast
// each object and are not touched by Reset.
std::mutex g_lock;
std::string g_calls;
std::map<std::string, long> g_answers;  // "<method>" result, "<method>.hr" COM status

std::string Utf8(BSTR text) {
  // The length comes from the BSTR, so zeros inside the text are kept. A null BSTR is recorded as
  // "(null)" and can be told from an empty one, which adds nothing between the commas.
  return text ? platform::WideToMultiByte(CP_UTF8, std::u16string(text, SysStringLen(text))) : "(null)";
}

// Records the call; returns the COM status the test set for it.
HRESULT Record(const std::string& method, const std::string& arguments) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Recorded before the status is looked up, so a call that is set to fail shows in the list as
  // well.
  g_calls += method + "(" + arguments + ")\n";
  auto it = g_answers.find(method + ".hr");
  return it == g_answers.end() ? S_OK : static_cast<HRESULT>(it->second);
}

// The value set for the method, or fallback when the test set none. Like Record it takes g_lock
// itself, and the mutex is not recursive, so neither may be called with the lock held.
long Answer(const std::string& method, long fallback) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_answers.find(method);
  return it == g_answers.end() ? fallback : it->second;
}

// Allocates a new BSTR for each call, which the caller of the method has to free.
HRESULT Text(const std::string& utf8, BSTR* out) {
  if (!out) return E_POINTER;
  std::u16string wide = platform::MultiByteToWide(CP_UTF8, utf8);
  *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return S_OK;
}

// One control as the library sees it. The methods fill their output first and let Record supply
// the COM status, so a test can combine the two: with "InstallCert" at 5 and "InstallCert.hr" at a
// failure code, the caller gets both. IDispatch is offered as an interface, but its methods answer
// E_NOTIMPL, so calls have to go through the vtable.
class FakeEnrollControl final : public IEnrollControl {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IEnrollControl)) {
      *object = static_cast<IEnrollControl*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // Kept in a local, because the member must not be read after the delete.
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  HRESULT SetApplication(BSTR application, BSTR algorithm, BSTR provider, LONG* result) override {
    *result = Answer("SetApplication", 0);
    return Record("SetApplication", Utf8(application) + "," + Utf8(algorithm) + "," + Utf8(provider));
  }
  HRESULT CreateRequest(BSTR subject, LONG a, LONG b, LONG c, BSTR* request) override {
    // Any value but 0 gives the fixed request text, and so does no value at all. Setting
    // "CreateRequest" to 0 gives an empty string, still with S_OK unless "CreateRequest.hr" says
    // otherwise.
    Text(Answer("CreateRequest", 1) ? "MIIBrequest" : "", request);
    return Record("CreateRequest", Utf8(subject) + "," + std::to_string(a) + "," + std::to_string(b) + "," +
                                       std::to_string(c));
  }
  HRESULT GetErrorCode(LONG* code) override {
    *code = Answer("GetErrorCode", 0);
    return Record("GetErrorCode", "");
  }
  HRESULT GetErrorMessage(BSTR* message) override {
    Text("fake failure", message);
    return Record("GetErrorMessage", "");
  }
  HRESULT SetInstallType(BSTR chain, LONG type, LONG* result) override {
    *result = Answer("SetInstallType", 0);
    return Record("SetInstallType", Utf8(chain) + "," + std::to_string(type));
  }
  HRESULT GetObject(BSTR* text) override {
    Text("object", text);
    return Record("GetObject", "");
  }
  HRESULT SetContainer(BSTR name, SHORT* result) override {
    *result = 0;
    // The result is fixed at 0; a test can change only the COM status, through "SetContainer.hr".
    return Record("SetContainer", Utf8(name));
  }
  HRESULT Setup(BSTR algorithm, BSTR provider, BSTR skf, BSTR pkcs11, BSTR setupValue) override {
    // Arguments are joined with bare commas here as in the other methods, so a comma inside one
    // looks like a separator in the record.
    return Record("Setup", Utf8(algorithm) + "," + Utf8(provider) + "," + Utf8(skf) + "," + Utf8(pkcs11) + "," +
                               Utf8(setupValue));
  }
  HRESULT InstallCert(BSTR keyBlob, BSTR chain, LONG flag, LONG* result) override {
    *result = Answer("InstallCert", 0);
    return Record("InstallCert", Utf8(keyBlob) + "," + Utf8(chain) + "," + std::to_string(flag));
  }
  HRESULT GetHelper(BSTR* text) override {
    Text("helper", text);
    return Record("GetHelper", "");
  }
  HRESULT Reset() override { return Record("Reset", ""); }
  HRESULT GetRequestText(BSTR* text) override {
    Text("request text", text);
    return Record("GetRequestText", "");
  }

// UNUSED_SLOT(7) defines Reserved7. The interface fixes the place of each method in the vtable, so
// the order of this list has no effect.
#define UNUSED_SLOT(n) \
  HRESULT Reserved##n() override { return E_NOTIMPL; }
  UNUSED_SLOT(7) UNUSED_SLOT(12) UNUSED_SLOT(14) UNUSED_SLOT(16) UNUSED_SLOT(17) UNUSED_SLOT(18) UNUSED_SLOT(19)
  UNUSED_SLOT(20) UNUSED_SLOT(21) UNUSED_SLOT(22) UNUSED_SLOT(23) UNUSED_SLOT(24) UNUSED_SLOT(26) UNUSED_SLOT(27)
  UNUSED_SLOT(28) UNUSED_SLOT(29) UNUSED_SLOT(30) UNUSED_SLOT(31) UNUSED_SLOT(32) UNUSED_SLOT(33) UNUSED_SLOT(35)
  UNUSED_SLOT(39) UNUSED_SLOT(40) UNUSED_SLOT(41) UNUSED_SLOT(42) UNUSED_SLOT(43) UNUSED_SLOT(44) UNUSED_SLOT(45)
  UNUSED_SLOT(46) UNUSED_SLOT(47) UNUSED_SLOT(48) UNUSED_SLOT(49) UNUSED_SLOT(50) UNUSED_SLOT(51)
#undef UNUSED_SLOT

 private:
  // Starts at 1 for the creator, who has to release it.
  ULONG references_ = 1;
};

// The factory is a static object: its counts are constants, nothing deletes it, and its
// QueryInterface can hand out the pointer without AddRef.
class Factory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory) ? this : nullptr;
    return *object ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* control = new FakeEnrollControl;
    HRESULT hr = control->QueryInterface(riid, object);
    // Gives up the creator's reference. After a successful query the count goes from 2 to 1 and
    // the caller owns the control; after E_NOINTERFACE it goes from 1 to 0, which deletes it.
    control->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

SUITE_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(rclsid, CLSID_EnrollControl)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

// S_FALSE tells COM to keep the module loaded, which the static factory and the recorded calls
// depend on.
SUITE_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }

// The calls so far, one "Method(arguments)" line each; clears them.
SUITE_EXPORT const char* FakeEnrollTakeCalls() {
  // Static, so the returned pointer stays valid after the return, but only until the next call
  // replaces the text.
  static std::string taken;
  std::lock_guard<std::mutex> guard(g_lock);
  taken.swap(g_calls);
  // The swap left the text of the previous take in g_calls, so it has to be cleared.
  g_calls.clear();
  return taken.c_str();
}

// The answer of a method ("SetInstallType", ...) or its COM status ("InstallCert.hr").
SUITE_EXPORT void FakeEnrollSet(const char* name, long value) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Replaces an earlier value and stays in force for later calls and controls until it is set
  // again.
  g_answers[name] = value;
}
