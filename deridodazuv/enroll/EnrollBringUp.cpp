// The key manager's enrolment bring-up: drives the enrolment component with fixed test data. The
// set-up value, the two certificate chains and the key blob are settings under
// HKEY_LOCAL_MACHINE\SOFTWARE\Tarn\DeriDodazuv\Enroll (values SetupValue, RequestChain, InstallChain,
// KeyBlob); only the set-up value has a default.
#include <cstdio>
#include <string>

#include "deridodazuv/base/AnsiPath.h"
#include "deridodazuv/enroll/IEnrollControl.h"
#include "deridodazuv/keymanager/UsbKey.h"
#include "deridodazuv/keymanager/UsbKeyMgr.h"
#include "platform/codepage.h"
#include "platform/com_error.h"
#include "platform/registry.h"

namespace {

const char kAlgorithm[] = "SM2";
const char kSkfLibrary[] = "SKF_Handler.dll";
const char kPkcs11Library[] = "TarnCsp11_Oxbry.dll";
const char kDefaultSetupValue[] = "Rm9ydGVxdWlsbHBhbmRhWQ";
const char kApplication[] = "QivoAPPLICATION_SM2";
const char kSubject[] = "CN=test,C=CN";
const char kInstallContainer[] = "F18D6C81-627E-1998-A925-6F8A67DE8B9F";
const char16_t kSettingsKey[] = u"SOFTWARE\\Tarn\\DeriDodazuv\\Enroll";

// A CryptoAPI provider name, in the ANSI code page.
std::string ProviderName() { return deridodazuv::Utf8ToAnsi("\u5854\u6069CA\u98DE\u5929SM2\u5B9A\u5236"); }

// A BSTR made from narrow ANSI text, freed with the object.
class Text {
 public:
  explicit Text(const std::string& ansi) {
    std::u16string wide = platform::MultiByteToWide(CP_ACP, ansi);
    value_ = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  }
  Text() = default;
  // SysFreeString accepts null, so a Text that was not filled needs no check. Copying is disabled
  // because two owners would free the same string twice.
  ~Text() { SysFreeString(value_); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  // Lends the string without giving it up: a temporary Text in an argument list lives until the
  // whole call expression ends, so the component can read it during the call.
  operator BSTR() const { return value_; }
  // Hands the component the address to fill; use it on an empty Text only, because an earlier
  // string would be overwritten without being freed.
  BSTR* out() { return &value_; }
  bool empty() const { return !value_ || SysStringLen(value_) == 0; }
  std::string ansi() const {
    return value_ ? platform::WideToMultiByte(CP_ACP, std::u16string(value_, SysStringLen(value_))) : std::string();
  }

 private:
  BSTR value_ = nullptr;
};

// Turns a failed HRESULT into a thrown _com_error. Result codes that the component returns by
// pointer do not pass through here and need their own test.
void Check(HRESULT hr, IEnrollControl* control) {
  if (FAILED(hr)) _com_issue_errorex(hr, control, IID_IEnrollControl);
}

std::string Setting(const char16_t* name, const std::string& fallback) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return fallback;
  DWORD type = 0, size = 0;
  std::string value = fallback;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ && size > 0) {
    // Registry sizes count bytes and include a stored terminator: "SM2" takes 8 bytes, so 4 units
    // are allotted, and the trailing null is removed below.
    std::u16string text(size / sizeof(char16_t), u'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&text[0]), &size) == ERROR_SUCCESS) {
      text.resize(size / sizeof(char16_t));
      while (!text.empty() && text.back() == u'\0') text.pop_back();
      value = platform::WideToMultiByte(CP_ACP, text);
    }
  }
  RegCloseKey(key);
  return value;
}

void PrintError(IEnrollControl* control, const char* prefix) {
  LONG code = 0;
  Text message;
  Check(control->GetErrorCode(&code), control);
  Check(control->GetErrorMessage(message.out()), control);
  std::printf("%s%ld msg : %s\n", prefix, static_cast<long>(code), message.ansi().c_str());
  std::fflush(stdout);
}

// SetApplication with the fixed application, algorithm and provider: its result.
LONG SetApplication(IEnrollControl* control) {
  LONG result = 0;
  Check(control->SetApplication(Text(kApplication), Text(kAlgorithm), Text(ProviderName()), &result), control);
  return result;
}

}  // namespace

// The interface must be released while COM is still initialised, so the uninitialise loop comes
// last. It runs once for each CoInitialize that InitEnroll counted, and COM keeps that balance per
// thread.
UsbKeyMgr::~UsbKeyMgr() {
  ReleaseUsbKey();
  if (enroll_) enroll_->Release();
  enroll_ = nullptr;
  for (; comInitialisations_ > 0; --comInitialisations_) CoUninitialize();
}

// Creates the component and sets it up, replacing one from an earlier call. If CoInitialize fails,
// an earlier component is set up again, and without one the answer is false.
bool UsbKeyMgr::InitEnroll() {
  if (SUCCEEDED(CoInitialize(nullptr))) {
    // S_FALSE, for a thread that is already initialised, also counts as success and also needs its
    // CoUninitialize.
    ++comInitialisations_;
    void* object = nullptr;
    if (FAILED(CoCreateInstance(CLSID_EnrollControl, nullptr, CLSCTX_ALL, IID_IEnrollControl, &object)) || !object)
      return false;
    if (enroll_) enroll_->Release();
    enroll_ = static_cast<IEnrollControl*>(object);
  }
  if (!enroll_) return false;
  Check(enroll_->Setup(Text(kAlgorithm), Text(ProviderName()), Text(kSkfLibrary), Text(kPkcs11Library),
                       Text(Setting(u"SetupValue", kDefaultSetupValue))),
        enroll_);
  // Setup has no result parameter, so its outcome is read through GetErrorCode, where 0 is taken
  // as success.
  LONG code = 0;
  Check(enroll_->GetErrorCode(&code), enroll_);
  if (code != 0) return false;
  Text object;
  Check(enroll_->GetObject(object.out()), enroll_);
  return true;
}

// Needs the component from InitEnroll. An empty request string is treated as failure, and the
// component's code and message are then printed.
bool UsbKeyMgr::CreateRequest() {
  if (!enroll_) return false;
  SHORT ignored = 0;
  Check(enroll_->SetContainer(Text(""), &ignored), enroll_);
  if (SetApplication(enroll_) != 0) return false;
  Text helper;
  Check(enroll_->GetHelper(helper.out()), enroll_);
  Text request;
  Check(enroll_->CreateRequest(Text(kSubject), 1, 256, 2, request.out()), enroll_);
  if (!request.empty()) {
    Text requestText;
    Check(enroll_->GetRequestText(requestText.out()), enroll_);
    return true;
  }
  PrintError(enroll_, "create request error! err : ");
  return false;
}

// Selects container and application again after the reset, then passes the request chain before
// the key blob and install chain. Nonzero results of these last two steps are printed, not
// returned.
bool UsbKeyMgr::InstallCert() {
  if (!enroll_) return false;
  Check(enroll_->Reset(), enroll_);
  SHORT ignored = 0;
  Check(enroll_->SetContainer(Text(kInstallContainer), &ignored), enroll_);
  if (SetApplication(enroll_) != 0) return false;
  LONG result = 0;
  Check(enroll_->SetInstallType(Text(Setting(u"RequestChain", "")), 2, &result), enroll_);
  if (result != 0) PrintError(enroll_, "InstallCert error! err : ");
  // Cleared so that a code from SetInstallType cannot be read as InstallCert's.
  result = 0;
  Check(enroll_->InstallCert(Text(Setting(u"KeyBlob", "")), Text(Setting(u"InstallChain", "")), 1, &result), enroll_);
  if (result != 0) PrintError(enroll_, "InstallCert error! err : ");
  Text helper;
  Check(enroll_->GetHelper(helper.out()), enroll_);
  return true;
}
