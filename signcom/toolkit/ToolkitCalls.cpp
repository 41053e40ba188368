/*
 * Each operation makes one COM call on toolkit_: text arguments become InText temporaries, the
 * answer lands in a LONG or an OutText, and Check tests the HRESULT before that answer is read.
 * Two kinds of outcome stay apart. A failed HRESULT leaves as an exception, while the number the
 * toolkit writes is returned unchanged for the caller to judge. Nothing is cached on this side, so
 * anything one call prepares for a later one lives in the component behind the pointer.
 */
#include "signcom/toolkit/ToolkitCalls.h"


#include "platform/com_error.h"
#include "signcom/text/TextUtil.h"

namespace signcom {

namespace {

// An ANSI text as a BSTR, freed at the end of the call.
class InText {
 public:
  // The length is passed explicitly, so zero characters inside the text survive. An empty text
  // still yields an allocated BSTR of length 0, which is why a null result can only mean that
  // memory ran out.
  explicit InText(const std::string& text) {
    std::u16string wide = AnsiToWide(text);
    bstr_ = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (!bstr_) _com_issue_errorex(E_OUTOFMEMORY, nullptr, IID_IPexoToolkit);
  }
  ~InText() { SysFreeString(bstr_); }
  // A copy would hold the same pointer, and both destructors would free it.
  InText(const InText&) = delete;
  InText& operator=(const InText&) = delete;
  // Lends the pointer without giving it up. A temporary InText lives until the end of the full
  // expression, so its BSTR outlasts the COM call and the Check around it.
  operator BSTR() const { return bstr_; }

 private:
  BSTR bstr_;
};

// Receives a returned BSTR and hands it over as ANSI text.
class OutText {
 public:
  OutText() = default;
  // SysFreeString ignores null, so an object that never received a string needs no special case.
  ~OutText() { SysFreeString(bstr_); }
  OutText(const OutText&) = delete;
  OutText& operator=(const OutText&) = delete;
  // Lets &value be passed directly as the BSTR* out parameter. Use each object for one call: a
  // second result would overwrite the first pointer without freeing it.
  BSTR* operator&() { return &bstr_; }
  // The length comes from the BSTR's own prefix, not from a search for a terminator, so embedded
  // zero characters are kept.
  std::string Ansi() const { return bstr_ ? WideToAnsi(std::u16string(bstr_, SysStringLen(bstr_))) : std::string(); }

 private:
  // Must start as null, because the destructor runs even when the call throws before anything was
  // stored.
  BSTR bstr_ = nullptr;
};

// Success codes other than S_OK, such as S_FALSE, pass as success.
void Check(HRESULT hr) {
  if (FAILED(hr)) _com_issue_errorex(hr, nullptr, IID_IPexoToolkit);
}

}  // namespace

int32_t ToolkitCalls::Initialize(const std::string& initParam) {
  LONG code = 0;
  Check(toolkit_->Initialize(InText(initParam), &code));
  return code;
}

int32_t ToolkitCalls::SetCert(const std::string& chooseType) {
  // One empty BSTR serves all five remaining text arguments; it stays owned here and is freed on
  // return or throw.
  InText empty("");
  LONG code = 0;
  Check(toolkit_->SetCert(InText(chooseType), empty, empty, empty, empty, empty, &code));
  return code;
}

int32_t ToolkitCalls::SetAlgorithm(const std::string& hashAlg, const std::string& symmAlg) {
  LONG code = 0;
  Check(toolkit_->SetAlgorithm(InText(hashAlg), InText(symmAlg), &code));
  return code;
}

int32_t ToolkitCalls::SetCertChooseType(int32_t chooseType) {
  LONG code = 0;
  Check(toolkit_->SetCertChooseType(chooseType, &code));
  return code;
}

int32_t ToolkitCalls::GetErrorCode() {
  LONG code = 0;
  Check(toolkit_->GetErrorCode(&code));
  return code;
}

std::string ToolkitCalls::GetErrorMessage(int32_t code) {
  OutText message;
  // If Check throws, unwinding destroys message and so frees whatever the call had already stored
  // in it.
  Check(toolkit_->GetErrorMessage(code, &message));
  return message.Ansi();
}

std::string ToolkitCalls::AttachSignStr(const std::string& certDN, const std::string& original) {
  OutText signature;
  Check(toolkit_->AttachSignStr(InText(certDN), InText(original), &signature));
  return signature.Ansi();
}

std::string ToolkitCalls::GetCertInfo(const std::string& source, int32_t item) {
  OutText value;
  Check(toolkit_->GetCertInfo(InText(source), item, InText(""), &value));
  return value.Ansi();
}

std::string ToolkitCalls::EncryptEnvelop(const std::string& plain) {
  OutText envelope;
  Check(toolkit_->EncryptEnvelop(InText(""), InText(plain), &envelope));
  return envelope.Ansi();
}

int32_t ToolkitCalls::DecryptEnvelop(const std::string& envelope) {
  LONG code = 0;
  Check(toolkit_->DecryptEnvelop(InText(envelope), &code));
  return code;
}

std::string ToolkitCalls::GetOriginal() {
  OutText original;
  Check(toolkit_->GetOriginal(&original));
  return original.Ansi();
}

std::string ToolkitCalls::AttachSignByFile(const std::string& certDN, const std::string& inFile,
                                           const std::string& outFile) {
  OutText result;
  Check(toolkit_->AttachSignByFile(InText(certDN), InText(inFile), InText(outFile), &result));
  return result.Ansi();
}

std::string ToolkitCalls::GetOriginalFile(const std::string& savePath) {
  OutText result;
  Check(toolkit_->GetOriginalFile(InText(savePath), &result));
  return result.Ansi();
}

int32_t ToolkitCalls::VerifyAttachedSign(const std::string& signature) {
  LONG code = 0;
  Check(toolkit_->VerifyAttachedSign(InText(signature), &code));
  return code;
}

int32_t ToolkitCalls::VerifyAttachSignByFile(const std::string& signedFile) {
  LONG code = 0;
  Check(toolkit_->VerifyAttachSignByFile(InText(signedFile), &code));
  return code;
}

int32_t ToolkitCalls::EncryptFile(const std::string& key, const std::string& sourceFile,
                                  const std::string& resultFile) {
  LONG code = 0;
  // The argument before the result is fixed at 0 and is not open to callers; DecryptFile passes
  // the same value.
  Check(toolkit_->EncryptFile(InText(key), InText(sourceFile), InText(resultFile), 0, &code));
  return code;
}

int32_t ToolkitCalls::DecryptFile(const std::string& key, const std::string& encryptedFile,
                                  const std::string& resultFile) {
  LONG code = 0;
  Check(toolkit_->DecryptFile(InText(key), InText(encryptedFile), InText(resultFile), 0, &code));
  return code;
}

int32_t ToolkitCalls::SetPinCode(const std::string& pin) {
  LONG code = 0;
  Check(toolkit_->SetPinCode(InText(pin), &code));
  return code;
}

int32_t ToolkitCalls::SetCert2(const std::string& chooseType, const std::string& subjectDN,
                               const std::string& serialNumber, const std::string& email,
                               const std::string& issuerDN, const std::string& nameType) {
  LONG code = 0;
  // Six caller texts fill seven places: the sixth is always empty, so nameType goes seventh.
  Check(toolkit_->SetCert2(InText(chooseType), InText(subjectDN), InText(serialNumber), InText(email),
                           InText(issuerDN), InText(""), InText(nameType), &code));
  return code;
}

std::string ToolkitCalls::GetCertLists(const std::string& chooseType, const std::string& dnFilter) {
  InText empty("");
  OutText list;
  // Only the first two texts select anything here; the other three are empty and the number is
  // always -1.
  Check(toolkit_->GetCertLists(InText(chooseType), InText(dnFilter), empty, empty, empty, -1, &list));
  return list.Ansi();
}

int32_t ToolkitCalls::SetEnablePinDialog(int32_t enable) {
  LONG code = 0;
  Check(toolkit_->SetEnablePinDialog(enable, &code));
  return code;
}

int32_t ToolkitCalls::SetForcePinDialog(int32_t force) {
  LONG code = 0;
  Check(toolkit_->SetForcePinDialog(force, &code));
  return code;
}

}  // namespace signcom
