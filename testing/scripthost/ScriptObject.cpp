/*
 * Drives one COM object through late binding. Create turns a name into a class and fills object_,
 * which Call and List then use without checking it, so Create must have returned kOk first. Call
 * looks up the method's DISPID, invokes it and hands the result to PrintAnswer, while List reads
 * the object's type information. Answers go to standard output and failures to standard error, so
 * the two can be read apart.
 */
#include "testing/scripthost/ScriptObject.h"

#include <cstdio>
#include <vector>

#include "platform/codepage.h"
#include "platform/com_category.h"
#include "platform/com_error.h"
#include "platform/com_safety.h"
#include "platform/com_typelib.h"
#include "platform/registry.h"

namespace scripthost {
namespace {

// A null text gives an empty string whatever length says, so a null BSTR can be passed straight
// in.
std::string Utf8(const OLECHAR* text, size_t length) {
  return platform::WideToMultiByte(CP_UTF8, std::u16string_view(text ? text : u"", text ? length : 0));
}

std::string Utf8(BSTR text) { return Utf8(text, SysStringLen(text)); }

const char* TypeName(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return "BSTR";
    case VT_I4: return "long";
    case VT_UI4: return "ULONG";
    case VT_BOOL: return "VARIANT_BOOL";
    default: return "?";
  }
}

// Keeps three outcomes apart: no return value (done), a null BSTR (null) and a value, converted to
// text and framed by the answer and end lines. An empty BSTR counts as a value.
void PrintAnswer(const std::string& method, const VARIANT& result) {
  if (result.vt == VT_EMPTY) {
    std::printf("=== done %s\n", method.c_str());
  } else if (result.vt == VT_BSTR && !result.bstrVal) {
    std::printf("=== null %s\n", method.c_str());
  } else {
    VARIANT text;
    VariantInit(&text);
    // VARIANT_ALPHABOOL turns a VARIANT_BOOL into a word such as True instead of -1.
    VariantChangeType(&text, &result, VARIANT_ALPHABOOL, VT_BSTR);
    std::string body = Utf8(text.bstrVal);
    std::printf("=== answer %s\n", method.c_str());
    // Written by length, because the text may hold NULs or line breaks.
    std::fwrite(body.data(), 1, body.size(), stdout);
    std::printf("\n=== end\n");
    VariantClear(&text);
  }
  std::fflush(stdout);
}

void Fail(const std::string& what, HRESULT hr, const std::string& detail = std::string()) {
  std::fprintf(stderr, "scripthost: %s: %s%s\n", what.c_str(), ResultText(hr).c_str(), detail.c_str());
}

}  // namespace

std::string ResultText(HRESULT hr) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  std::string name = platform::ComResultName(hr);
  return name.empty() ? text : std::string(text) + " " + name;
}

ScriptObject::~ScriptObject() {
  if (object_) object_->Release();
}

// An object that has IObjectSafety decides by its own answer, and a refusal is final. The registry
// is consulted only when the interface is absent, and there the mere presence of the category key
// under the class is enough.
bool ScriptObject::SafeForScripting(REFCLSID clsid) {
  IObjectSafety* safety = nullptr;
  if (SUCCEEDED(object_->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety))) && safety) {
    HRESULT hr = safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                                   INTERFACESAFE_FOR_UNTRUSTED_CALLER);
    safety->Release();
    return SUCCEEDED(hr);
  }
  // A GUID in braces takes 38 characters and a NUL, so 40 is enough.
  OLECHAR clsidText[40], catidText[40];
  StringFromGUID2(clsid, clsidText, 40);
  StringFromGUID2(CATID_SafeForScripting, catidText, 40);
  std::u16string key = u"CLSID\\" + std::u16string(clsidText) + u"\\Implemented Categories\\" + catidText;
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

ExitCode ScriptObject::Create(const std::string& name, bool pageMode) {
  std::u16string wide = platform::MultiByteToWide(CP_UTF8, name);
  CLSID clsid{};
  HRESULT hr = CLSIDFromString(wide.c_str(), &clsid);
  if (FAILED(hr)) {
    Fail("unknown class " + name, hr);
    return kFailed;
  }
  // Page mode accepts only in-process servers; otherwise any server type registered for the class
  // may be used.
  hr = CoCreateInstance(clsid, nullptr, pageMode ? CLSCTX_INPROC_SERVER : CLSCTX_ALL, IID_IDispatch,
                        reinterpret_cast<void**>(&object_));
  if (FAILED(hr) || !object_) {
    Fail("cannot create " + name, FAILED(hr) ? hr : E_NOINTERFACE);
    return kFailed;
  }
  // On refusal object_ stays set and the destructor releases it.
  if (pageMode && !SafeForScripting(clsid)) {
    std::fprintf(stderr, "scripthost: %s is not safe for scripting\n", name.c_str());
    return kUnsafe;
  }
  return kOk;
}

ExitCode ScriptObject::Call(const CallLine& call) {
  std::u16string wide = platform::MultiByteToWide(CP_UTF8, call.method);
  LPOLESTR names[] = {&wide[0]};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) {
    Fail(call.method, hr);
    return kFailed;
  }
  size_t count = call.arguments.size();
  std::vector<VARIANT> arguments(count);
  // DISPPARAMS holds arguments last first: of three, call.arguments[0] goes to arguments[2] and
  // call.arguments[2] to arguments[0].
  for (size_t i = 0; i < count; ++i) ToVariant(call.arguments[i], &arguments[count - 1 - i]);
  DISPPARAMS params{count ? arguments.data() : nullptr, nullptr, static_cast<UINT>(count), 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception{};
  UINT argumentError = 0;
  hr = object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, &exception,
                       &argumentError);
  // The caller owns the arguments and the exception strings, so both are freed before any of the
  // returns below. SysFreeString accepts null, which is what the zeroed EXCEPINFO holds when
  // nothing was raised.
  for (VARIANT& v : arguments) VariantClear(&v);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  if (hr == DISP_E_EXCEPTION) {
    Fail(call.method, exception.scode, " (raised by the method)");
    return kFailed;
  }
  if (FAILED(hr)) {
    std::string detail;
    // argumentError indexes the reversed array, so it is turned back into a position counted from
    // 1: with three arguments, index 0 is argument 3 and index 2 is argument 1.
    if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND) && argumentError < count)
      detail = " (argument " + std::to_string(count - argumentError) + ")";
    Fail(call.method, hr, detail);
    return kFailed;
  }
  PrintAnswer(call.method, result);
  VariantClear(&result);
  return kOk;
}

ExitCode ScriptObject::List() {
  ITypeInfo* info = nullptr;
  HRESULT hr = object_->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info);
  TYPEATTR* attr = nullptr;
  if (SUCCEEDED(hr) && info) hr = info->GetTypeAttr(&attr);
  if (FAILED(hr) || !info) {
    Fail("type information", FAILED(hr) ? hr : E_NOINTERFACE);
    if (info) info->Release();
    return kFailed;
  }
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC* desc = nullptr;
    if (FAILED(info->GetFuncDesc(i, &desc))) continue;
    BSTR names[32] = {};
    UINT found = 0;
    info->GetNames(desc->memid, names, 32, &found);
    BSTR help = nullptr;
    info->GetDocumentation(desc->memid, nullptr, &help, nullptr, nullptr);
    std::string params, retval;
    for (SHORT p = 0; p < desc->cParams; ++p) {
      const ELEMDESC& e = desc->lprgelemdescParam[p];
      // names[0] is the method itself, so parameter p is at p + 1; a parameter without a recorded
      // name prints only its type.
      std::string name = static_cast<UINT>(p + 1) < found ? Utf8(names[p + 1]) : std::string();
      if (e.paramdesc.wParamFlags & PARAMFLAG_FRETVAL) {
        // A retval parameter is a pointer to the caller's variable, so the type to show is the one
        // pointed to. It goes after the arrow and not into the parameter list.
        retval = std::string(" -> ") + TypeName(e.tdesc.lptdesc->vt);
        continue;
      }
      params += (params.empty() ? "" : ", ") + std::string(TypeName(e.tdesc.vt)) + " " + name;
    }
    std::printf("%4d  %s(%s)%s", static_cast<int>(desc->memid), found ? Utf8(names[0]).c_str() : "?", params.c_str(),
                retval.c_str());
    if (help) std::printf("  \"%s\"", Utf8(help).c_str());
    std::printf("\n");
    SysFreeString(help);
    for (UINT n = 0; n < found; ++n) SysFreeString(names[n]);
    info->ReleaseFuncDesc(desc);
  }
  info->ReleaseTypeAttr(attr);
  info->Release();
  std::fflush(stdout);
  return kOk;
}

}  // namespace scripthost
