// CryptQueryObject: what an object of unknown form holds.
#include <fstream>
#include <iterator>

#include "crypt_internal.h"
#include "platform/crypt_msg.h"
#include "platform/crypt_store.h"
#include "platform/crypt_string.h"
#include "platform/paths.h"

namespace platform_crypt {

namespace {

// Result of a recognition. The store and context are references that CryptQueryObject must hand to
// its caller or release; the type says which kind of context the untyped pointer holds.
struct Found {
  DWORD contentType = 0;
  HCERTSTORE store = nullptr;
  const void* context = nullptr;
};

// Tries the expected contents on binary bytes.
bool Recognise(const Bytes& data, DWORD expected, Found* found) {
  // Forms are tried in a fixed order: certificate, CRL, signed message, PFX. The first one that is
  // both expected and parses wins, and *found is left untouched when none does.
  const BYTE* p = data.data();
  DWORD size = static_cast<DWORD>(data.size());
  if (expected & CERT_QUERY_CONTENT_FLAG_CERT) {
    if (PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, p, size)) {
      found->contentType = CERT_QUERY_CONTENT_CERT;
      found->store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
      // The parsed certificate is added to a fresh memory store and then freed. What is returned
      // is the store's own member, so the context and the store belong together. The CRL branch
      // does the same.
      PCCERT_CONTEXT member = nullptr;
      CertAddCertificateContextToStore(found->store, cert, CERT_STORE_ADD_ALWAYS, &member);
      CertFreeCertificateContext(cert);
      found->context = member;
      return true;
    }
  }
  if (expected & CERT_QUERY_CONTENT_FLAG_CRL) {
    if (PCCRL_CONTEXT crl = CertCreateCRLContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, p, size)) {
      found->contentType = CERT_QUERY_CONTENT_CRL;
      found->store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
      PCCRL_CONTEXT member = nullptr;
      CertAddCRLContextToStore(found->store, crl, CERT_STORE_ADD_ALWAYS, &member);
      CertFreeCRLContext(crl);
      found->context = member;
      return true;
    }
  }
  if (expected & CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED) {
    // A signed message yields a store of its certificates but no single context, so found->context
    // stays null.
    if (HCERTSTORE store = CryptGetMessageCertificates(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, p, size)) {
      found->contentType = CERT_QUERY_CONTENT_PKCS7_SIGNED;
      found->store = store;
      return true;
    }
  }
  if (expected & CERT_QUERY_CONTENT_FLAG_PFX) {
    CRYPT_DATA_BLOB blob{size, const_cast<BYTE*>(p)};
    // PFX data is only identified here, not opened, so neither a store nor a context results.
    if (PFXIsPFXBlob(&blob)) {
      found->contentType = CERT_QUERY_CONTENT_PFX;
      return true;
    }
  }
  return false;
}

}  // namespace

}  // namespace platform_crypt

using namespace platform_crypt;

// Loads the object into memory, tries it as binary and then as Base64, and passes each result to
// the caller or releases it if the caller gave no place for it.
BOOL CryptQueryObject(DWORD dwObjectType, const void* pvObject, DWORD dwExpectedContentTypeFlags,
                      DWORD dwExpectedFormatTypeFlags, DWORD dwFlags, DWORD* pdwMsgAndCertEncodingType,
                      DWORD* pdwContentType, DWORD* pdwFormatType, HCERTSTORE* phCertStore, HCRYPTMSG* phMsg,
                      const void** ppvContext) {
  (void)dwFlags;
  // Cleared before any check, so a failing call leaves null in these outputs rather than stale
  // pointers.
  if (phCertStore) *phCertStore = nullptr;
  if (phMsg) *phMsg = nullptr;
  if (ppvContext) *ppvContext = nullptr;
  if (!pvObject) return Fail(E_INVALIDARG);
  Bytes data;
  if (dwObjectType == CERT_QUERY_OBJECT_BLOB) {
    const auto* blob = static_cast<const CERT_BLOB*>(pvObject);
    // A null pointer is accepted only with a zero length; such an empty blob then ends in
    // CRYPT_E_NO_MATCH.
    if (blob->cbData && !blob->pbData) return Fail(E_INVALIDARG);
    data.assign(blob->pbData, blob->pbData + blob->cbData);
  } else if (dwObjectType == CERT_QUERY_OBJECT_FILE) {
    // The object is a UTF-16 path, converted to UTF-8 and then mapped to a host path before
    // opening.
    std::ifstream in(platform::HostPath(Utf16ToUtf8(static_cast<LPCWSTR>(pvObject))), std::ios::binary);
    if (!in) return Fail(ERROR_FILE_NOT_FOUND);
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    return Fail(E_INVALIDARG);
  }
  Found found;
  // Zero means that nothing was recognised yet; it is set only together with a filled-in result.
  DWORD format = 0;
  if ((dwExpectedFormatTypeFlags & CERT_QUERY_FORMAT_FLAG_BINARY) && !data.empty() &&
      Recognise(data, dwExpectedContentTypeFlags, &found)) {
    format = CERT_QUERY_FORMAT_BINARY;
  } else if (dwExpectedFormatTypeFlags & CERT_QUERY_FORMAT_FLAG_BASE64_ENCODED) {
    // Reached when binary was not allowed or not recognised, so a file holding PEM text is still
    // found if both formats are expected.
    std::string text(data.begin(), data.end());
    DWORD size = 0;
    // The first call, with a null buffer, only measures; the second decodes into a buffer of that
    // size.
    if (CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64_ANY, nullptr, &size,
                             nullptr, nullptr) &&
        size) {
      Bytes decoded(size);
      CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64_ANY, decoded.data(),
                           &size, nullptr, nullptr);
      decoded.resize(size);
      if (Recognise(decoded, dwExpectedContentTypeFlags, &found)) format = CERT_QUERY_FORMAT_BASE64_ENCODED;
    }
  }
  // Nothing needs releasing here, because a failed recognition leaves no store or context behind.
  if (!format) return Fail(CRYPT_E_NO_MATCH);
  if (pdwMsgAndCertEncodingType) *pdwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  if (pdwContentType) *pdwContentType = found.contentType;
  if (pdwFormatType) *pdwFormatType = format;
  // The caller must close the store it receives. Without an output pointer it is closed here, or
  // it would leak.
  if (phCertStore) {
    *phCertStore = found.store;
  } else {
    CertCloseStore(found.store, 0);
  }
  // The same rule holds for the context. As the pointer is untyped, the content type selects the
  // matching free function, and other contents have no context to free.
  if (ppvContext) {
    *ppvContext = found.context;
  } else if (found.contentType == CERT_QUERY_CONTENT_CERT) {
    CertFreeCertificateContext(static_cast<PCCERT_CONTEXT>(found.context));
  } else if (found.contentType == CERT_QUERY_CONTENT_CRL) {
    CertFreeCRLContext(static_cast<PCCRL_CONTEXT>(found.context));
  }
  return TRUE;
}
