/*
 * Saves, looks up and deletes a certificate in the ROOT system store. Each export turns the
 * caller's blob into a certificate context with CertFromBlob, opens the store for that one call,
 * and gives both back before it returns. HasCert and DeleteCert locate the stored copy through
 * FindInStore.
 */
#include "platform/crypt_cert.h"
#include "platform/crypt_store.h"
#include "winapi/TarnWinApi.h"

namespace {

// The certificate a blob holds: a single certificate, or the first of a bundle.
PCCERT_CONTEXT CertFromBlob(const BYTE* blob, DWORD length) {
  if (!blob || length == 0) return nullptr;
  CERT_BLOB object{length, const_cast<BYTE*>(blob)};
  HCERTSTORE store = nullptr;
  const void* context = nullptr;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_BLOB, &object, CERT_QUERY_CONTENT_FLAG_ALL, CERT_QUERY_FORMAT_FLAG_ALL, 0,
                        nullptr, nullptr, nullptr, &store, nullptr, &context) ||
      !store) {
    // A context can come back without a store, and it still has to be freed.
    if (context) CertFreeCertificateContext(static_cast<PCCERT_CONTEXT>(context));
    return nullptr;
  }
  PCCERT_CONTEXT certificate = static_cast<PCCERT_CONTEXT>(context);
  // A bundle yields no single context, so the first certificate of the temporary store stands for
  // it.
  if (!certificate) certificate = CertEnumCertificatesInStore(store, nullptr);
  // The certificate context keeps its own hold on the store's data and stays valid after this
  // close; the caller frees it.
  CertCloseStore(store, 0);
  return certificate;
}

HCERTSTORE RootStore() { return CertOpenSystemStoreW(0, u"ROOT"); }

// Looks for the identical certificate, not one with the same subject. The caller frees a non-null
// result.
PCCERT_CONTEXT FindInStore(HCERTSTORE store, PCCERT_CONTEXT certificate) {
  return CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                    certificate, nullptr);
}

}  // namespace

SUITE_EXPORT bool SaveCert(const BYTE* blob, DWORD length) {
  PCCERT_CONTEXT certificate = CertFromBlob(blob, length);
  if (!certificate) return false;
  HCERTSTORE store = RootStore();
  // Replacing lets a second save of the same certificate succeed.
  bool added = store && CertAddCertificateContextToStore(store, certificate, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  if (store) CertCloseStore(store, 0);
  CertFreeCertificateContext(certificate);
  return added;
}

SUITE_EXPORT bool HasCert(const BYTE* blob, DWORD length) {
  PCCERT_CONTEXT certificate = CertFromBlob(blob, length);
  if (!certificate) return false;
  HCERTSTORE store = RootStore();
  PCCERT_CONTEXT found = store ? FindInStore(store, certificate) : nullptr;
  if (found) CertFreeCertificateContext(found);
  if (store) CertCloseStore(store, 0);
  CertFreeCertificateContext(certificate);
  // The context is already freed; its pointer is merely compared with null.
  return found != nullptr;
}

// True when the certificate is gone afterwards (also when the blob holds none); false when the store
// cannot be opened or the deletion fails.
SUITE_EXPORT bool DeleteCert(const BYTE* blob, DWORD length) {
  PCCERT_CONTEXT certificate = CertFromBlob(blob, length);
  if (!certificate) return true;
  HCERTSTORE store = RootStore();
  bool result = false;
  if (store) {
    PCCERT_CONTEXT found = FindInStore(store, certificate);
    // CertDeleteCertificateFromStore frees the context even when it fails, so found must not be
    // freed again.
    result = !found || CertDeleteCertificateFromStore(found);
    CertCloseStore(store, 0);
  }
  CertFreeCertificateContext(certificate);
  return result;
}
