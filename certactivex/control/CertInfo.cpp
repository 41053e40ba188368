/*
 * Implements the control's methods as thin wrappers: BSTR arguments become ANSI strings, UsbKeyMgr
 * does the work and the answer returns as a new BSTR. Every method returns S_OK, so a caller has
 * to judge success by the result parameter. Methods that merely return S_OK leave that parameter
 * untouched.
 */
#include "certactivex/control/CertInfo.h"

#include "certactivex/control/BstrText.h"
#include "certactivex/control/CertExtension.h"
#include "deridodazuv/debuglog/DebugLog.h"

namespace certactivex {

namespace {

const char kVersion[] = "1.0.1.58";

platform::ComModule g_module;
// Each constructor reads this without a lock, so it must be set before the first object is made
// for that object to run it.
void (*g_startHook)() = nullptr;

// Runs a method body; an exception leaves the result as it was.
template <class Body>
HRESULT Guarded(Body body) {
  // A C++ exception must not cross the COM boundary, so it ends here.
  try {
    body();
  } catch (...) {
  }
  return S_OK;
}

}  // namespace

void SetObjectStartHook(void (*hook)()) { g_startHook = hook; }

platform::ComModule& CCertInfo::Module() { return g_module; }

// The key manager already exists when the hook runs, and the hook runs once per object.
CCertInfo::CCertInfo() : keyMgr_(new UsbKeyMgr()) {
  if (g_startHook) g_startHook();
}

CCertInfo::~CCertInfo() {
  // An exception leaving a destructor would terminate the process, so a failure to write the log
  // is dropped.
  try {
    deridodazuv::WriteDebugLog("CCertInfo::~CCertInfo");
  } catch (...) {
  }
}

// The casts matter because the result is a void pointer: each interface has its own base
// subobject, and a bare this could point at the wrong vtable. IUnknown is answered through
// IQivoCertInfo every time, which keeps the single identity pointer COM requires.
void* CCertInfo::GetInterface(REFIID riid) {
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IQivoCertInfo))
    return static_cast<IQivoCertInfo*>(this);
  if (IsEqualIID(riid, IID_IObjectSafety)) return static_cast<IObjectSafety*>(this);
  return nullptr;
}

HRESULT CCertInfo::GetKeyCertInfo(BSTR keyType, BSTR* certsubject) {
  return Guarded([&] { AnswerUtf8(keyMgr_->EnumKeyCertInfo(AnsiOfBstr(keyType)), certsubject); });
}

HRESULT CCertInfo::GetCertInfoByOID(BSTR bstBase64Cert, BSTR bstOid, BSTR* bstCertInfo) {
  return Guarded([&] {
    // A null argument and an unreadable certificate both answer an empty string, whereas a missing
    // extension leaves *bstCertInfo as the caller set it.
    if (!bstBase64Cert || !bstOid) return AnswerWide(u"", bstCertInfo);
    std::u16string text;
    ExtensionLookup found = ReadCertExtension(AnsiOfBstr(bstBase64Cert), AnsiOfBstr(bstOid), &text);
    if (found == ExtensionLookup::kMissing) return;
    AnswerWide(found == ExtensionLookup::kFound ? text : u"", bstCertInfo);
  });
}

HRESULT CCertInfo::GetProviders(BSTR*) { return S_OK; }
HRESULT CCertInfo::DelContainers(BSTR, BSTR*) { return S_OK; }
HRESULT CCertInfo::RemoveBadCSP(BSTR*) { return S_OK; }

HRESULT CCertInfo::VerifyUserPin(BSTR strkey, BSTR strPin, BSTR* delresult) {
  return Guarded([&] {
    // A PIN the ANSI code page cannot carry would reach the token with "?" and spend a retry.
    if (!AnsiCarries(strPin)) return AnswerUtf8("{\"RetryCount\":\"0\",\"VerifyValue\":\"0\"}", delresult);
    AnswerUtf8(keyMgr_->VerifyUserPin(AnsiOfBstr(strkey), AnsiOfBstr(strPin)), delresult);
  });
}

HRESULT CCertInfo::GetOCXVersion(BSTR* delresult) {
  return Guarded([&] { AnswerUtf8(kVersion, delresult); });
}

HRESULT CCertInfo::GetKeyCount(BSTR strProName, BSTR* delresult) {
  return Guarded([&] { AnswerUtf8(keyMgr_->EnumKeyCount(AnsiOfBstr(strProName)), delresult); });
}

HRESULT CCertInfo::SetUserPin(BSTR, BSTR, BSTR*) { return S_OK; }

HRESULT CCertInfo::InitUserPin(BSTR keyType, BSTR strSOPin, BSTR strPin, BSTR* delresult) {
  return Guarded([&] {
    // The checks run first and short-circuit, so a PIN that cannot be converted never reaches the
    // key manager and answers "0", just like a refused one.
    bool done = AnsiCarries(strSOPin) && AnsiCarries(strPin) &&
                keyMgr_->InitUserPin(AnsiOfBstr(keyType), AnsiOfBstr(strSOPin), AnsiOfBstr(strPin));
    AnswerUtf8(done ? "1" : "0", delresult);
  });
}

HRESULT CCertInfo::GetSystemInfo(BSTR*) { return S_OK; }
HRESULT CCertInfo::GetBrowserInfo(BSTR*) { return S_OK; }
HRESULT CCertInfo::ImportImageData(BSTR, BSTR, BSTR, BSTR*) { return S_OK; }
HRESULT CCertInfo::ReadImageData(BSTR, BSTR, BSTR*) { return S_OK; }
HRESULT CCertInfo::DeleteImageData(BSTR, BSTR, BSTR*) { return S_OK; }

HRESULT CCertInfo::GetTarnKeySerialNumber(BSTR* delresult) {
  // Answers a real empty string, which differs from leaving the result unset.
  return Guarded([&] { AnswerWide(u"", delresult); });
}

HRESULT CCertInfo::InitKeyUserPin(BSTR keyType, BSTR keyserNum, BSTR strSOPin, BSTR strPin, BSTR* delresult) {
  return Guarded([&] {
    // Both PINs are checked before the key manager is called, as in InitUserPin; keyserNum is
    // passed on as a further argument.
    bool done = AnsiCarries(strSOPin) && AnsiCarries(strPin) &&
                keyMgr_->InitKeyUserPin(AnsiOfBstr(keyType), AnsiOfBstr(keyserNum), AnsiOfBstr(strSOPin),
                                        AnsiOfBstr(strPin));
    AnswerUtf8(done ? "1" : "0", delresult);
  });
}

HRESULT CCertInfo::DelKeyContainers(BSTR keyType, BSTR containersInfo, BSTR* delresult) {
  return Guarded([&] {
    bool done = keyMgr_->DelKeyContainer(AnsiOfBstr(keyType), AnsiOfBstr(containersInfo));
    AnswerUtf8(done ? "1" : "0", delresult);
  });
}

HRESULT CCertInfo::GetCertInfo(BSTR, BSTR*) { return S_OK; }
HRESULT CCertInfo::GetComputerIP(BSTR*) { return S_OK; }

HRESULT CCertInfo::DelNullContainers(BSTR keyType, BSTR* delresult) {
  // The count travels as decimal text, so 3 removed containers answer "3".
  return Guarded([&] { AnswerUtf8(std::to_string(keyMgr_->DelNullContainers(AnsiOfBstr(keyType))), delresult); });
}

HRESULT CCertInfo::GetListContainer(BSTR keyType, BSTR* containerList) {
  return Guarded([&] { AnswerUtf8(keyMgr_->EnumKeyContainers(AnsiOfBstr(keyType)), containerList); });
}

HRESULT CCertInfo::Tarn_GetPlug(ULONG* plug) {
  return Guarded([&] {
    // With a null pointer the key manager is not asked at all.
    if (plug) *plug = keyMgr_->GetPlugState();
  });
}

HRESULT CCertInfo::Tarn_SetPlug(ULONG) { return S_OK; }

HRESULT CCertInfo::GetMac(BSTR* result) {
  return Guarded([&] { AnswerUtf8(keyMgr_->GetMac(), result); });
}

HRESULT CCertInfo::OpenTarnOxbryDev(ULONG* open) {
  return Guarded([&] {
    // The call comes before the pointer check because opening is an effect of its own, wanted even
    // when the caller ignores the count.
    ULONG count = keyMgr_->OpenTarnOxbryDev();
    if (open) *open = count;
  });
}

HRESULT CCertInfo::CloseTarnOxbryDev(ULONG* open) {
  // Nothing here can throw, so it runs outside Guarded.
  if (open) *open = 0;
  return S_OK;
}

}  // namespace certactivex
