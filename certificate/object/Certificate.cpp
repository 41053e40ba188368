// Construction, loading and release of the certificate object.
#include "certificate/object/Certificate.h"

#include <cstring>

#include "certificate/base64/Base64Codec.h"
#include "certificate/object/CertificateFile.h"
#include "certificate/tracer/TracedCall.h"
#include "platform/codepage.h"
#include "platform/crypt_key.h"
#include "platform/crypt_msg.h"
#include "platform/crypt_store.h"

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
using P = CTraceParam;

// Returns a reference of its own, so the caller may close the store and still use the certificate.
// Both branches make the same call; fromPfx changes only how the null second argument is traced.
PCCERT_CONTEXT FirstCertificate(HCERTSTORE store, bool fromPfx) {
  PCCERT_CONTEXT first =
      fromPfx ? TRACED_CALL(CertEnumCertificatesInStore, (P::Ptr(store), P::Ptr(nullptr)),
                            CertEnumCertificatesInStore(store, nullptr))
              : TRACED_CALL(CertEnumCertificatesInStore, (P::Ptr(store), P::Int(0)),
                            CertEnumCertificatesInStore(store, nullptr));
  if (!first) return nullptr;
  PCCERT_CONTEXT kept =
      TRACED_CALL(CertDuplicateCertificateContext, (P::Ptr(first)), CertDuplicateCertificateContext(first));
  TRACED_CALL(CertFreeCertificateContext, (P::Ptr(first)), CertFreeCertificateContext(first));
  return kept;
}

}  // namespace

// keyBuffer_ has no initializer in the class, so it is zeroed here; the other constructors
// delegate to this one first.
CCertificate::CCertificate() { std::memset(keyBuffer_, 0, sizeof(keyBuffer_)); }

CCertificate::CCertificate(PCCERT_CONTEXT context) : CCertificate() { Attach(context); }

// The result of Import is dropped, so a caller learns of a failure through IsLoaded.
CCertificate::CCertificate(const BYTE* data, DWORD length, LPCWSTR password) : CCertificate() {
  Import(data, length, password);
}

CCertificate::CCertificate(const CCertificate& other) : CCertificate() {
  // GetContext is not const in the interface but only returns the pointer, so the cast changes
  // nothing in other.
  PCCERT_CONTEXT context = const_cast<CCertificate&>(other).GetContext();
  if (context) {
    Attach(context);
  } else {
    Release();
  }
}

CCertificate& CCertificate::operator=(const CCertificate& other) {
  if (this == &other) return *this;
  PCCERT_CONTEXT context = const_cast<CCertificate&>(other).GetContext();
  // Unlike a failed Attach, a failed assignment empties the object, so it never keeps a
  // certificate that differs from the source.
  if (!context || Attach(context) != 0) Release();
  return *this;
}

CCertificate::~CCertificate() { Release(); }

DWORD CCertificate::LoadFromFile(LPCWSTR path, LPCWSTR password) {
  if (!path || !*path) return CERTIFICATE_E_BAD_ARGUMENT;
  std::vector<BYTE> bytes;
  DWORD result = certificate_file::ReadAll(path, &bytes);
  if (result) return result;
  result = Import(bytes.data(), static_cast<DWORD>(bytes.size()), password);
  // The file may be a PFX with a private key, so its bytes are wiped whether or not the import
  // succeeded.
  certificate_file::SecureZero(bytes.data(), bytes.size());
  return result;
}

// Tries the bytes as a single certificate, then as a PFX, then as a PKCS #7 message, and takes the
// first certificate found. The members change only at the end, once a context is in hand.
DWORD CCertificate::Import(const BYTE* data, DWORD length, LPCWSTR password) {
  if (!data || length < 3) return CERTIFICATE_E_BAD_ARGUMENT;
  // Declared outside the block below because data may point into its buffer until the last parse.
  CBase64Codec codec;
  // 30 82 opens a DER sequence with a two-byte length; input that starts otherwise is read as
  // Base64 text.
  if (!(data[0] == 0x30 && data[1] == 0x82)) {
    // Text: up to length bytes or the first zero byte.
    const char* text = reinterpret_cast<const char*>(data);
    size_t chars = strnlen(text, length);
    std::u16string wide = platform::MultiByteToWide(CP_ACP, std::string_view(text, chars));
    DWORD decodedLength = 0;
    const BYTE* decoded = codec.Decode(wide.c_str(), &decodedLength);
    if (!decoded || decodedLength < 3) return CERTIFICATE_E_BAD_ARGUMENT;
    data = decoded;
    length = decodedLength;
  }

  PCCERT_CONTEXT context =
      TRACED_CALL(CertCreateCertificateContext, (P::Int(kEncoding), P::Bytes(data), P::ULong(length)),
                  CertCreateCertificateContext(kEncoding, data, length));
  HCERTSTORE pfxStore = nullptr;
  if (!context) {
    CRYPT_DATA_BLOB blob{length, const_cast<BYTE*>(data)};
    BOOL isPfx = TRACED_CALL(PFXIsPFXBlob, (P::Ptr(&blob)), PFXIsPFXBlob(&blob));
    if (isPfx) {
      // An empty password is treated as no password, for the check and the import alike.
      if (password && !*password) password = nullptr;
      BOOL passwordOk = TRACED_CALL(PFXVerifyPassword, (P::Ptr(&blob), P::Secret(password), P::Int(0)),
                                    PFXVerifyPassword(&blob, password, 0));
      // A PFX with a wrong password ends here and is not tried as a message, so the caller gets
      // the specific error.
      if (!passwordOk) return CERTIFICATE_E_BAD_PASSWORD;
      // CRYPT_EXPORTABLE lets the private key be exported after the import.
      pfxStore = TRACED_CALL(PFXImportCertStore, (P::Ptr(&blob), P::Secret(password), P::Int(CRYPT_EXPORTABLE)),
                             PFXImportCertStore(&blob, password, CRYPT_EXPORTABLE));
      if (pfxStore) {
        context = FirstCertificate(pfxStore, true);
        if (!context) {
          TRACED_CALL(CertCloseStore, (P::Ptr(pfxStore), P::Int(0)), CertCloseStore(pfxStore, 0));
          pfxStore = nullptr;
        }
      }
    }
  }
  if (!context) {
    HCERTSTORE messageStore =
        TRACED_CALL(CryptGetMessageCertificates,
                    (P::Int(kEncoding), P::Int(0), P::Int(0), P::Bytes(data), P::ULong(length)),
                    CryptGetMessageCertificates(kEncoding, 0, 0, data, length));
    if (messageStore) {
      context = FirstCertificate(messageStore, false);
      // The message store can close at once because context has its own reference; a PFX store
      // stays open and passes to the object.
      TRACED_CALL(CertCloseStore, (P::Ptr(messageStore), P::Int(0)), CertCloseStore(messageStore, 0));
    }
  }
  if (!context) return CERTIFICATE_E_BAD_DATA;
  // Releasing last keeps the old certificate through every failure above, and also lets data point
  // into the certificate being replaced.
  Release();
  pfxStore_ = pfxStore;
  context_ = context;
  return 0;
}

DWORD CCertificate::Attach(PCCERT_CONTEXT context) {
  if (!context) return CERTIFICATE_E_BAD_ARGUMENT;
  // The new reference is taken before Release, so attaching the context already held does not free
  // it first.
  PCCERT_CONTEXT copy =
      TRACED_CALL(CertDuplicateCertificateContext, (P::Ptr(context)), CertDuplicateCertificateContext(context));
  if (!copy) return CERTIFICATE_E_BAD_DATA;
  Release();
  context_ = copy;
  return 0;
}

// Returns the object to its empty state and may be called repeatedly. The context is freed before
// the store it came from is closed.
void CCertificate::Release() {
  if (context_) {
    PCCERT_CONTEXT context = context_;
    TRACED_CALL(CertFreeCertificateContext, (P::Ptr(context)), CertFreeCertificateContext(context));
    context_ = nullptr;
  }
  if (pfxStore_) {
    HCERTSTORE store = pfxStore_;
    TRACED_CALL(CertCloseStore, (P::Ptr(store), P::Int(0)), CertCloseStore(store, 0));
    pfxStore_ = nullptr;
  }
  certificate_file::SecureZero(keyBuffer_, sizeof(keyBuffer_));
  // Several getters reuse a non-empty text, so the caches must be emptied before another
  // certificate moves in. Pointers returned by the getters are invalid from here on.
  for (std::u16string& text : texts_) std::u16string().swap(text);
}

BOOL CCertificate::IsLoaded() { return context_ ? 1 : 0; }

PCCERT_CONTEXT CCertificate::GetContext() { return context_; }

LPCWSTR CCertificate::GetBase64() {
  texts_[kBase64].clear();
  if (context_) {
    CBase64Codec codec;
    // The flags ask for no line breaks; 64 is there to satisfy the check on lineLength. The text
    // is then copied because the codec ends with this block.
    const WCHAR* text = codec.Encode(context_->pbCertEncoded, context_->cbCertEncoded, 0, 64);
    if (text) texts_[kBase64] = text;
  }
  return Text(kBase64);
}

void DestroyCertificateVector(std::vector<CCertificate>& certificates) {
  std::vector<CCertificate>().swap(certificates);
}
