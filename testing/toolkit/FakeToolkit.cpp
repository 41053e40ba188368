/*
 * Implements the toolkit's COM interface over a token held in memory, with FakeControl able to
 * answer in place of the real work. A typical method turns its BSTR arguments into UTF-8 and
 * passes a lambda to CodeCall or TextCall, which log the call and then apply an injection or run
 * the lambda under state_. Initialize has to succeed before signing, verifying, enveloping, file
 * encryption and certificate lists work. Verification and envelope decryption leave their content
 * in original_, which GetOriginal and GetOriginalFile hand out afterwards.
 */
#include "FakeToolkit.h"

#include <fstream>
#include <iterator>

#include "platform/codepage.h"

namespace faketoolkit {

namespace {

platform::ComModule g_module;

enum Code : int32_t {
  kOk = 0,
  kNotInitialised = 0x0A000001,
  kNoCert = 0x0A000002,
  kWrongPin = 0x0A000003,
  kBadSignature = 0x0A000004,
  kDecryptFailed = 0x0A000005,
  kFileError = 0x0A000006,
  kBadParameter = 0x0A000007,
  kNoKey = 0x0A000008,
};

struct CodeMessage {
  int32_t code;
  const char* message;  // UTF-8
};

const CodeMessage kMessages[] = {
    {kOk, "success"},
    {kNotInitialised, "toolkit not initialised"},
    {kNoCert, "certificate not found"},
    {kWrongPin, "PIN码错误"},
    {kBadSignature, "signature verification failed"},
    {kDecryptFailed, "decryption failed"},
    {kFileError, "file cannot be read or written"},
    {kBadParameter, "parameter error"},
    {kNoKey, "key algorithm not supported"},
};

constexpr char kVerifiedSigner[] = "VS";

std::string Utf8(BSTR text) {
  // A null BSTR counts as empty text. SysStringLen gives the stored length, so embedded nulls are
  // kept.
  return text ? platform::WideToMultiByte(CP_UTF8, std::u16string_view(text, SysStringLen(text))) : std::string();
}

BSTR NewText(const std::string& utf8) {
  std::u16string wide = platform::MultiByteToWide(CP_UTF8, utf8);
  // Even empty text gives an allocated BSTR, so a null result means out of memory. The caller of
  // the interface frees it.
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // A DN may hold backslashes, since RFC 2253 escapes a comma inside a value that way, so a\,b
    // is written as a\\,b.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The Base64 library names of the parameter's list, decoded; none when the text is not a list.
std::optional<std::vector<std::string>> LibrariesOf(const std::string& xml) {
  size_t begin = xml.find("<liblist>");
  size_t end = xml.find("</liblist>");
  if (xml.rfind("<?xml", 0) != 0 || begin == std::string::npos || end == std::string::npos || end < begin ||
      xml.find("</authinfo>") == std::string::npos)
    return std::nullopt;
  std::vector<std::string> libraries;
  const std::string attribute = "dllname=\"";
  // Takes the attributes that start before the list's closing tag; dllname="QUJD" adds ABC. A list
  // without any gives an empty vector, which still counts as valid.
  for (size_t at = xml.find(attribute, begin); at != std::string::npos && at < end;
       at = xml.find(attribute, at + 1)) {
    size_t value = at + attribute.size();
    size_t close = xml.find('"', value);
    if (close == std::string::npos) return std::nullopt;
    std::optional<std::string> name = Base64Decode(xml.substr(value, close - value));
    if (!name) return std::nullopt;
    libraries.push_back(*name);
  }
  return libraries;
}

// A pending call: the control's log line and injection, and the in-flight count until it ends.
class Entered {
 public:
  Entered(const char* op, const std::vector<std::string>& args) : outcome(FakeControl::Instance().Enter(op, args)) {}
  // Runs on every way out of a call, early returns included, so the in-flight count cannot drift.
  ~Entered() { FakeControl::Instance().Leave(); }
  Outcome outcome;
};

}  // namespace

// The files are read once here. selected_ later points into token_.certs, so that vector must not
// change during the object's life.
FakeToolkit::FakeToolkit() : token_(LoadToken(FakeControl::Instance().TokenFolder())) {}

platform::ComModule& FakeToolkit::Module() { return g_module; }

void* FakeToolkit::GetInterface(REFIID riid) {
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IPexoToolkit))
    return static_cast<IPexoToolkit*>(this);
  return nullptr;
}

HRESULT FakeToolkit::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}

HRESULT FakeToolkit::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo) *ppTInfo = nullptr;
  return DISP_E_BADINDEX;
}

// No names are known and Invoke finds no member, so callers have to use the interface's own
// methods, not late binding.
HRESULT FakeToolkit::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return DISP_E_UNKNOWNNAME; }

HRESULT FakeToolkit::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return DISP_E_MEMBERNOTFOUND;
}

// Runs one call whose result is a code. Entering comes first, so a call with a null code pointer
// is logged and uses up an injection too. state_ is taken only after the op's delay, so calls can
// overlap while waiting, but their work runs one at a time for the object. lastCode_ is not
// touched.
template <typename Work>
HRESULT FakeToolkit::CodeCall(const char* op, const std::vector<std::string>& args, LONG* code, Work work) {
  Entered call(op, args);
  if (!code) return E_POINTER;
  if (call.outcome.hresult) return call.outcome.value;
  if (call.outcome.injected) {
    *code = call.outcome.value;
    return S_OK;
  }
  std::lock_guard<std::mutex> guard(state_);
  *code = work();
  return S_OK;
}

// Runs one call whose result is text and records its code in lastCode_, where GetErrorCode finds
// it. An injected HRESULT returns before that, so the previous code stays.
template <typename Work>
HRESULT FakeToolkit::TextCall(const char* op, const std::vector<std::string>& args, BSTR* out, Work work) {
  Entered call(op, args);
  if (!out) return E_POINTER;
  *out = nullptr;
  if (call.outcome.hresult) return call.outcome.value;
  std::lock_guard<std::mutex> guard(state_);
  std::string text;
  lastCode_ = call.outcome.injected ? call.outcome.value : work(text);
  *out = NewText(lastCode_ == kOk ? text : std::string());
  // A toolkit failure still returns S_OK with an empty string; GetErrorCode tells it from a result
  // that is really empty.
  return *out ? S_OK : E_OUTOFMEMORY;
}

// A choice made by SetCert or SetCert2 wins; otherwise the first certificate of the type serves,
// so neither call is required. Expects state_ to be held.
const TokenCert* FakeToolkit::Selected(const std::string& chooseType) {
  auto found = selected_.find(chooseType);
  if (found != selected_.end()) return found->second;
  for (const TokenCert& cert : token_.certs)
    if (cert.chooseType == chooseType) return &cert;
  return nullptr;
}

HRESULT FakeToolkit::Initialize(BSTR initParam, LONG* code) {
  std::string xml = Utf8(initParam);
  return CodeCall("Initialize", {xml}, code, [&]() -> int32_t {
    std::optional<std::vector<std::string>> libraries = LibrariesOf(xml);
    if (!libraries) return kBadParameter;
    // Takes the control's lock while state_ is held. FakeControl never takes state_, so the two
    // locks are always nested this way round.
    FakeControl::Instance().SetLibraries(*libraries);
    initialised_ = true;
    return kOk;
  });
}

HRESULT FakeToolkit::SetCert(BSTR chooseType, BSTR text1, BSTR text2, BSTR text3, BSTR text4, BSTR text5,
                             LONG* code) {
  std::string type = Utf8(chooseType);
  return CodeCall("SetCert", {type, Utf8(text1), Utf8(text2), Utf8(text3), Utf8(text4), Utf8(text5)}, code, [&]() -> int32_t {
    // The five texts are only logged; the type alone decides, and its first certificate is taken.
    // If none fits, the earlier selection stays.
    for (const TokenCert& cert : token_.certs) {
      if (cert.chooseType != type) continue;
      selected_[type] = &cert;
      return kOk;
    }
    return kNoCert;
  });
}

HRESULT FakeToolkit::SetAlgorithm(BSTR hashAlg, BSTR symmAlg, LONG* code) {
  std::string hash = Utf8(hashAlg);
  std::string symm = Utf8(symmAlg);
  return CodeCall("SetAlgorithm", {hash, symm}, code, [&]() -> int32_t {
    // Both names are checked before either is stored, so a bad pair leaves the earlier one in use.
    if (!KnownAlgorithms(hash, symm)) return kBadParameter;
    hashAlg_ = hash;
    symmAlg_ = symm;
    return kOk;
  });
}

HRESULT FakeToolkit::SetCertChooseType(LONG chooseType, LONG* code) {
  return CodeCall("SetCertChooseType", {std::to_string(chooseType)}, code, [&]() -> int32_t {
    if (chooseType != 0 && chooseType != 1) return kBadParameter;
    chooseType_ = chooseType;
    return kOk;
  });
}

HRESULT FakeToolkit::GetErrorCode(LONG* code) {
  Entered call("GetErrorCode", {});
  if (!code) return E_POINTER;
  if (call.outcome.hresult) return call.outcome.value;
  // Reading does not clear lastCode_, and an injected code is answered without being stored there.
  std::lock_guard<std::mutex> guard(state_);
  *code = call.outcome.injected ? call.outcome.value : lastCode_;
  return S_OK;
}

HRESULT FakeToolkit::GetErrorMessage(LONG code, BSTR* message) {
  Entered call("GetErrorMessage", {std::to_string(code)});
  if (!message) return E_POINTER;
  *message = nullptr;
  if (call.outcome.hresult) return call.outcome.value;
  std::string text = "unknown error";
  // A message set with FailNext wins over the table, even after its injections are used up. On
  // false, text is untouched, so a code found in neither place gives "unknown error".
  if (!FakeControl::Instance().InjectedMessage(code, text)) {
    for (const CodeMessage& entry : kMessages)
      if (entry.code == code) text = entry.message;
  }
  *message = NewText(text);
  return *message ? S_OK : E_OUTOFMEMORY;
}

// Shared by both signing methods and called from their work, so state_ is already held. A
// std::mutex cannot be locked again by the same thread, so call no public method from here.
// signature is written only on success.
int32_t FakeToolkit::SignBytes(const std::string& content, std::string& signature) {
  if (!initialised_) return kNotInitialised;
  const TokenCert* cert = Selected("SC");
  if (!cert) return kNoCert;
  if (!cert->key) return kNoKey;
  if (!pin_.empty() && pin_ != token_.pin) return kWrongPin;
  std::optional<std::string> der = SignAttached(cert->cert.get(), cert->key.get(), content);
  if (!der) return kNoKey;
  signature = *der;
  return kOk;
}

HRESULT FakeToolkit::AttachSignStr(BSTR certDN, BSTR original, BSTR* signature) {
  std::string content = Utf8(original);
  return TextCall("AttachSignStr", {Utf8(certDN), content}, signature, [&](std::string& text) -> int32_t {
    std::string der;
    int32_t code = SignBytes(content, der);
    if (code == kOk) text = Base64Encode(der);
    return code;
  });
}

HRESULT FakeToolkit::GetCertInfo(BSTR source, LONG item, BSTR reserved, BSTR* value) {
  std::string from = Utf8(source);
  return TextCall("GetCertInfo", {from, std::to_string(item), Utf8(reserved)}, value, [&](std::string& text) -> int32_t {
    X509* cert = nullptr;
    // signer_ is set by a successful verification; before one it is null and the answer is
    // kNoCert. Other sources name a certificate type, such as SC or EC.
    if (from == kVerifiedSigner) cert = signer_.get();
    else if (const TokenCert* selected = Selected(from)) cert = selected->cert.get();
    if (!cert) return kNoCert;
    std::optional<std::string> info = CertItem(cert, item);
    if (!info) return kBadParameter;
    text = *info;
    return kOk;
  });
}

HRESULT FakeToolkit::EncryptEnvelop(BSTR reserved, BSTR plain, BSTR* envelope) {
  std::string content = Utf8(plain);
  return TextCall("EncryptEnvelop", {Utf8(reserved), content}, envelope, [&](std::string& text) -> int32_t {
    if (!initialised_) return kNotInitialised;
    const TokenCert* cert = Selected("EC");
    if (!cert) return kNoCert;
    std::optional<std::string> der = EnvelopeFor(cert->cert.get(), content);
    if (!der) return kNoKey;
    text = Base64Encode(*der);
    return kOk;
  });
}

HRESULT FakeToolkit::DecryptEnvelop(BSTR envelope, LONG* code) {
  std::string text = Utf8(envelope);
  return CodeCall("DecryptEnvelop", {text}, code, [&]() -> int32_t {
    if (!initialised_) return kNotInitialised;
    const TokenCert* cert = Selected("EC");
    if (!cert || !cert->key) return kNoCert;
    std::optional<std::string> plain = OpenEnvelope(text, cert->cert.get(), cert->key.get());
    if (!plain) return kDecryptFailed;
    // Replaces what a verification or an earlier envelope left there; a failed call keeps the old
    // content.
    original_ = *plain;
    return kOk;
  });
}

HRESULT FakeToolkit::GetOriginal(BSTR* original) {
  return TextCall("GetOriginal", {}, original, [&](std::string& text) -> int32_t {
    // TextCall converts original_ as UTF-8, while GetOriginalFile writes its bytes unchanged and
    // so suits binary content.
    text = original_;
    return kOk;
  });
}

HRESULT FakeToolkit::AttachSignByFile(BSTR certDN, BSTR inFile, BSTR outFile, BSTR* result) {
  std::string in = Utf8(inFile);
  std::string out = Utf8(outFile);
  return TextCall("AttachSignByFile", {Utf8(certDN), in, out}, result, [&](std::string& text) -> int32_t {
    // The file is read before SignBytes checks for Initialize, so an unreadable path gives
    // kFileError even on an uninitialised object.
    std::optional<std::string> content = ReadFile(in);
    if (!content) return kFileError;
    std::string der;
    int32_t code = SignBytes(*content, der);
    if (code != kOk) return code;
    // Without an output path the signature itself is the result, as Base64. With one, raw DER goes
    // to the file and the path is returned.
    if (out.empty()) {
      text = Base64Encode(der);
      return kOk;
    }
    if (!WriteFile(out, der)) return kFileError;
    text = out;
    return kOk;
  });
}

HRESULT FakeToolkit::GetOriginalFile(BSTR savePath, BSTR* result) {
  std::string path = Utf8(savePath);
  return TextCall("GetOriginalFile", {path}, result, [&](std::string& text) -> int32_t {
    if (path.empty()) return kBadParameter;
    if (!WriteFile(path, original_)) return kFileError;
    text = path;
    return kOk;
  });
}

// Sets original_ and signer_ together and only on success, so a bad signature leaves both as they
// were. It takes DER or Base64, which lets it read the files AttachSignByFile writes.
int32_t FakeToolkit::Verify(const std::string& signature) {
  if (!initialised_) return kNotInitialised;
  std::optional<Verified> verified = VerifyAttached(signature, token_.trust.get());
  if (!verified) return kBadSignature;
  original_ = verified->content;
  signer_ = verified->signer;
  return kOk;
}

HRESULT FakeToolkit::VerifyAttachedSign(BSTR signature, LONG* code) {
  std::string text = Utf8(signature);
  return CodeCall("VerifyAttachedSign", {text}, code, [&]() -> int32_t { return Verify(text); });
}

HRESULT FakeToolkit::VerifyAttachSignByFile(BSTR signedFile, LONG* code) {
  std::string path = Utf8(signedFile);
  return CodeCall("VerifyAttachSignByFile", {path}, code, [&]() -> int32_t {
    std::optional<std::string> signature = ReadFile(path);
    return signature ? Verify(*signature) : kFileError;
  });
}

int32_t FakeToolkit::CipherFile(const std::string& key, const std::string& inPath, const std::string& outPath,
                                bool encrypt) {
  if (!initialised_) return kNotInitialised;
  std::optional<std::string> input = ReadFile(inPath);
  if (!input) return kFileError;
  // The input is fully read and its file closed by now, so inPath and outPath may be the same.
  std::optional<std::string> output = PasswordCipher(hashAlg_, symmAlg_, key, *input, encrypt);
  if (!output) return kDecryptFailed;
  return WriteFile(outPath, *output) ? kOk : kFileError;
}

HRESULT FakeToolkit::EncryptFile(BSTR key, BSTR sourceFile, BSTR resultFile, LONG flags, LONG* code) {
  std::string password = Utf8(key);
  std::string in = Utf8(sourceFile);
  std::string out = Utf8(resultFile);
  // The password is logged as *** so that it does not show up in CallLog.
  return CodeCall("EncryptFile", {"***", in, out, std::to_string(flags)}, code,
                  [&]() -> int32_t { return CipherFile(password, in, out, true); });
}

HRESULT FakeToolkit::DecryptFile(BSTR key, BSTR encryptedFile, BSTR resultFile, LONG flags, LONG* code) {
  std::string password = Utf8(key);
  std::string in = Utf8(encryptedFile);
  std::string out = Utf8(resultFile);
  return CodeCall("DecryptFile", {"***", in, out, std::to_string(flags)}, code,
                  [&]() -> int32_t { return CipherFile(password, in, out, false); });
}

HRESULT FakeToolkit::SetPinCode(BSTR pin, LONG* code) {
  std::string text = Utf8(pin);
  return CodeCall("SetPinCode", {"***"}, code, [&]() -> int32_t {
    if (text != token_.pin) return kWrongPin;
    pin_ = text;
    return kOk;
  });
}

HRESULT FakeToolkit::SetCert2(BSTR chooseType, BSTR subjectDN, BSTR serialNumber, BSTR email, BSTR issuerDN,
                              BSTR reserved, BSTR nameType, LONG* code) {
  std::string type = Utf8(chooseType);
  std::string subject = Utf8(subjectDN);
  std::string serial = Utf8(serialNumber);
  std::string issuer = Utf8(issuerDN);
  return CodeCall("SetCert2", {type, subject, serial, Utf8(email), issuer, Utf8(reserved), Utf8(nameType)}, code,
                  [&]() -> int32_t {
                    for (const TokenCert& cert : token_.certs) {
                      if (cert.chooseType != type) continue;
                      // An empty filter matches anything; a set one must equal CertItem's text
                      // exactly. A serial number of 10 therefore has to be given as 0A, and DNs in
                      // RFC 2253 order.
                      if (!subject.empty() && CertItem(cert.cert.get(), 0) != subject) continue;
                      if (!serial.empty() && CertItem(cert.cert.get(), 2) != serial) continue;
                      if (!issuer.empty() && CertItem(cert.cert.get(), 1) != issuer) continue;
                      selected_[type] = &cert;
                      return kOk;
                    }
                    return kNoCert;
                  });
}

HRESULT FakeToolkit::GetCertLists(BSTR chooseType, BSTR dnFilter, BSTR text3, BSTR text4, BSTR text5, LONG flags,
                                  BSTR* list) {
  std::string type = Utf8(chooseType);
  std::string filter = Utf8(dnFilter);
  std::vector<std::string> args = {type, filter, Utf8(text3), Utf8(text4), Utf8(text5), std::to_string(flags)};
  return TextCall("GetCertLists", args, list, [&](std::string& text) -> int32_t {
    if (!initialised_) return kNotInitialised;
    text = "[";
    for (const TokenCert& cert : token_.certs) {
      std::string dn = CertItem(cert.cert.get(), 0).value_or("");
      // A substring match, unlike SetCert2; an empty filter is found at position 0 and so keeps
      // every certificate of the type.
      if (cert.chooseType != type || dn.find(filter) == std::string::npos) continue;
      // Text longer than the opening bracket means an entry is already there and needs a comma;
      // with no match the result is [].
      if (text.size() > 1) text += ",";
      text += "{\"dn\":" + JsonString(dn) + ",\"sn\":" + JsonString(CertItem(cert.cert.get(), 2).value_or("")) +
              ",\"type\":" + JsonString(type) + ",\"certtype\":" + JsonString(KeyAlgorithm(cert.cert.get())) + "}";
    }
    text += "]";
    return kOk;
  });
}

HRESULT FakeToolkit::SetEnablePinDialog(LONG enable, LONG* code) {
  return CodeCall("SetEnablePinDialog", {std::to_string(enable)}, code, [&]() -> int32_t {
    enablePinDialog_ = enable;
    return kOk;
  });
}

HRESULT FakeToolkit::SetForcePinDialog(LONG force, LONG* code) {
  return CodeCall("SetForcePinDialog", {std::to_string(force)}, code, [&]() -> int32_t {
    forcePinDialog_ = force;
    return kOk;
  });
}

}  // namespace faketoolkit
