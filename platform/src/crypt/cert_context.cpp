// Certificate and CRL contexts: decoding into CERT_INFO / CRL_INFO and reference counting.
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <unordered_map>

#include "crypt_handles.h"
#include "crypt_internal.h"

namespace platform_crypt {

namespace {

// Turns DER certificates and CRLs into CryptoAPI contexts and manages how long they live. Parsing
// copies the encoded element into a shared data object and fills an info structure whose pointers
// lead into that same object. A context then wraps the data and is entered in a registry keyed by
// the address of its public struct. The create, duplicate and free calls hold GlobalLock() while
// they use the registry and the counts. A reference handed to a caller also counts on the
// context's store, while store membership counts on the context alone.
std::unordered_map<const void*, CertCtx*>& CertRegistry() {
  static auto* registry = new std::unordered_map<const void*, CertCtx*>();
  return *registry;
}

// Allocated once and not deleted, so lookups still work while other static objects are being
// destroyed at exit.
std::unordered_map<const void*, CrlCtx*>& CrlRegistry() {
  static auto* registry = new std::unordered_map<const void*, CrlCtx*>();
  return *registry;
}

// The blob borrows the vector's buffer, so the vector must outlive it and must not grow or be
// reassigned afterwards. Empty bytes give a null pointer with length 0.
void FillBlob(CRYPT_INTEGER_BLOB* blob, Bytes& bytes) {
  blob->cbData = static_cast<DWORD>(bytes.size());
  blob->pbData = bytes.empty() ? nullptr : bytes.data();
}

void FillExtensions(const STACK_OF(X509_EXTENSION) * list, std::vector<std::string>& oids,
                    std::vector<Bytes>& values, std::vector<CERT_EXTENSION>& out) {
  // A null list gives a count of -1 in OpenSSL, so an object without extensions skips the loop and
  // leaves the outputs empty.
  int count = sk_X509_EXTENSION_num(list);
  for (int i = 0; i < count; ++i) {
    X509_EXTENSION* ext = sk_X509_EXTENSION_value(list, i);
    oids.push_back(ObjToText(X509_EXTENSION_get_object(ext)));
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
    values.emplace_back(value->data, value->data + value->length);
  }
  // Pointers are taken in this second pass because growing oids could move its short strings,
  // leaving earlier pszObjId pointers dangling.
  out.resize(oids.size());
  for (size_t i = 0; i < oids.size(); ++i) {
    X509_EXTENSION* ext = sk_X509_EXTENSION_value(list, static_cast<int>(i));
    out[i].pszObjId = &oids[i][0];
    out[i].fCritical = X509_EXTENSION_get_critical(ext) ? TRUE : FALSE;
    FillBlob(&out[i].Value, values[i]);
  }
}

Bytes NameBytes(const X509_NAME* name) {
  const unsigned char* der = nullptr;
  size_t length = 0;
  if (!X509_NAME_get0_der(const_cast<X509_NAME*>(name), &der, &length)) return Bytes();
  return Bytes(der, der + length);
}

void FillBitBlob(CRYPT_BIT_BLOB* blob, Bytes& storage, const ASN1_BIT_STRING* bits) {
  if (!bits) return;
  storage.assign(bits->data, bits->data + bits->length);
  blob->cbData = static_cast<DWORD>(storage.size());
  blob->pbData = storage.empty() ? nullptr : storage.data();
  // OpenSSL keeps the unused-bit count in the low three flag bits, valid only when BITS_LEFT
  // (0x08) is set. Flags of 0x0D therefore give 5 unused bits; without 0x08 the count is 0.
  blob->cUnusedBits = (bits->flags & ASN1_STRING_FLAG_BITS_LEFT) ? static_cast<DWORD>(bits->flags & 7) : 0;
}

void DeleteCertCtx(CertCtx* context) {
  // The entry is erased before the delete, so the registry does not keep a pointer to freed
  // memory.
  CertRegistry().erase(&context->ctx);
  if (context->cachedProv) RemoveProv(context->cachedProv);
  delete context;
}

}  // namespace

CertData::~CertData() { X509_free(x509); }

CrlData::~CrlData() { X509_CRL_free(crl); }

// Returns null and sets *error on failure. On success the info fields point into vectors and
// strings of the same CertData, so they stay valid only while it lives and those members are
// unchanged.
std::shared_ptr<CertData> ParseCertificate(const BYTE* data, DWORD size, DWORD* error) {
  *error = 0;
  if (!data || size == 0) {
    *error = CRYPT_E_ASN1_EOD;
    return nullptr;
  }
  // Only the first DER element is taken: a 500-byte element in a 520-byte buffer gives a length of
  // 500, and the 20 trailing bytes are neither parsed nor stored.
  size_t length = DerElementLength(data, size);
  const unsigned char* p = data;
  X509* x509 = length ? d2i_X509(nullptr, &p, static_cast<long>(length)) : nullptr;
  // d2i moves p past what it read, so the comparison rejects a certificate that ends elsewhere
  // than the measured length. X509_free accepts null, which lets both failures share this branch.
  if (!x509 || static_cast<size_t>(p - data) != length) {
    X509_free(x509);
    *error = DerErrorFor(data, size);
    return nullptr;
  }
  auto cert = std::make_shared<CertData>();
  cert->x509 = x509;
  cert->encoded.assign(data, data + length);
  cert->sha1.resize(SHA_DIGEST_LENGTH);
  SHA1(cert->encoded.data(), cert->encoded.size(), cert->sha1.data());

  CERT_INFO& info = cert->info;
  // X.509 versions count from zero, so a version 3 certificate gives 2.
  info.dwVersion = static_cast<DWORD>(X509_get_version(x509));
  cert->serial = IntegerLittleEndian(X509_get0_serialNumber(x509));
  FillBlob(&info.SerialNumber, cert->serial);

  const X509_ALGOR* sigAlg = X509_get0_tbs_sigalg(x509);
  const ASN1_OBJECT* sigObj = nullptr;
  X509_ALGOR_get0(&sigObj, nullptr, nullptr, sigAlg);
  cert->sigOid = ObjToText(sigObj);
  cert->sigParams = AlgorithmParameters(sigAlg);
  info.SignatureAlgorithm.pszObjId = &cert->sigOid[0];
  FillBlob(&info.SignatureAlgorithm.Parameters, cert->sigParams);

  cert->issuer = NameBytes(X509_get_issuer_name(x509));
  cert->subject = NameBytes(X509_get_subject_name(x509));
  FillBlob(&info.Issuer, cert->issuer);
  FillBlob(&info.Subject, cert->subject);
  info.NotBefore = AsnTimeToFileTime(X509_get0_notBefore(x509));
  info.NotAfter = AsnTimeToFileTime(X509_get0_notAfter(x509));

  X509_PUBKEY* pub = X509_get_X509_PUBKEY(x509);
  const unsigned char* keyBytes = nullptr;
  int keyLength = 0;
  X509_ALGOR* keyAlg = nullptr;
  ASN1_OBJECT* keyObj = nullptr;
  if (pub && X509_PUBKEY_get0_param(&keyObj, &keyBytes, &keyLength, &keyAlg, pub)) {
    cert->pkOid = ObjToText(keyObj);
    if (keyAlg) cert->pkParams = AlgorithmParameters(keyAlg);
    if (keyBytes && keyLength > 0) cert->pk.assign(keyBytes, keyBytes + keyLength);
  }
  // If the key's parameters could not be read, pkOid is empty and this points to its terminator,
  // not to null.
  info.SubjectPublicKeyInfo.Algorithm.pszObjId = &cert->pkOid[0];
  FillBlob(&info.SubjectPublicKeyInfo.Algorithm.Parameters, cert->pkParams);
  info.SubjectPublicKeyInfo.PublicKey.cbData = static_cast<DWORD>(cert->pk.size());
  info.SubjectPublicKeyInfo.PublicKey.pbData = cert->pk.empty() ? nullptr : cert->pk.data();

  const ASN1_BIT_STRING* issuerUid = nullptr;
  const ASN1_BIT_STRING* subjectUid = nullptr;
  X509_get0_uids(x509, &issuerUid, &subjectUid);
  FillBitBlob(&info.IssuerUniqueId, cert->issuerUid, issuerUid);
  FillBitBlob(&info.SubjectUniqueId, cert->subjectUid, subjectUid);

  FillExtensions(X509_get0_extensions(x509), cert->extOids, cert->extValues, cert->extensions);
  info.cExtension = static_cast<DWORD>(cert->extensions.size());
  info.rgExtension = cert->extensions.empty() ? nullptr : cert->extensions.data();
  return cert;
}

// Finds the context by address without reading through the pointer, so a pointer that is not
// registered gives null.
CertCtx* LookupCert(PCCERT_CONTEXT context) {
  if (!context) return nullptr;
  auto& registry = CertRegistry();
  auto it = registry.find(context);
  return it == registry.end() ? nullptr : it->second;
}

// A store's context starts with one reference, held by its membership. Without a store none is set
// here, so the caller must follow with AddCertRef, as CertCreateCertificateContext does.
CertCtx* NewCertCtx(const std::shared_ptr<CertData>& data, StoreImpl* store) {
  auto* context = new CertCtx();
  context->data = data;
  context->ctx.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  context->ctx.pbCertEncoded = data->encoded.data();
  context->ctx.cbCertEncoded = static_cast<DWORD>(data->encoded.size());
  context->ctx.pCertInfo = &data->info;
  context->ctx.hCertStore = store;
  context->store = store;
  if (store) {
    context->member = true;
    context->refs = 1;
    store->certs.push_back(context);
  }
  CertRegistry()[&context->ctx] = context;
  return context;
}

// Pairs with ReleaseCertRef: the reference is counted on the context and, if it has one, on its
// store, so a caller holding a certificate also holds its store.
PCCERT_CONTEXT AddCertRef(CertCtx* context) {
  ++context->refs;
  if (context->store) ++context->store->refs;
  return &context->ctx;
}

void ReleaseCertRef(CertCtx* context) {
  // The store is read before the release because the context may be deleted on the next line.
  StoreImpl* store = context->store;
  if (--context->refs == 0) DeleteCertCtx(context);
  if (store) ReleaseStoreRef(store);
}

// Gives up the membership reference and takes nothing off the store, because NewCertCtx added
// nothing there. With one caller reference left, refs goes from 2 to 1 and the context lives on
// until ReleaseCertRef; the store pointer stays set so that call can give back its store
// reference.
void DropCertMembership(CertCtx* context) {
  context->member = false;
  if (--context->refs == 0) DeleteCertCtx(context);
}

void DropCrlMembership(CrlCtx* context) {
  context->member = false;
  if (--context->refs == 0) {
    CrlRegistry().erase(&context->ctx);
    delete context;
  }
}

std::shared_ptr<CrlData> ParseCrl(const BYTE* data, DWORD size, DWORD* error) {
  *error = 0;
  if (!data || size == 0) {
    *error = CRYPT_E_ASN1_EOD;
    return nullptr;
  }
  size_t length = DerElementLength(data, size);
  const unsigned char* p = data;
  X509_CRL* crl = length ? d2i_X509_CRL(nullptr, &p, static_cast<long>(length)) : nullptr;
  if (!crl || static_cast<size_t>(p - data) != length) {
    X509_CRL_free(crl);
    *error = DerErrorFor(data, size);
    return nullptr;
  }
  auto out = std::make_shared<CrlData>();
  out->crl = crl;
  out->encoded.assign(data, data + length);
  CRL_INFO& info = out->info;
  info.dwVersion = static_cast<DWORD>(X509_CRL_get_version(crl));
  const X509_ALGOR* sigAlg = nullptr;
  X509_CRL_get0_signature(crl, nullptr, &sigAlg);
  const ASN1_OBJECT* sigObj = nullptr;
  X509_ALGOR_get0(&sigObj, nullptr, nullptr, sigAlg);
  out->sigOid = ObjToText(sigObj);
  out->sigParams = AlgorithmParameters(sigAlg);
  info.SignatureAlgorithm.pszObjId = &out->sigOid[0];
  FillBlob(&info.SignatureAlgorithm.Parameters, out->sigParams);
  out->issuer = NameBytes(X509_CRL_get_issuer(crl));
  FillBlob(&info.Issuer, out->issuer);
  info.ThisUpdate = AsnTimeToFileTime(X509_CRL_get0_lastUpdate(crl));
  // nextUpdate is optional in a CRL; when it is absent the field keeps its initial value.
  if (X509_CRL_get0_nextUpdate(crl)) info.NextUpdate = AsnTimeToFileTime(X509_CRL_get0_nextUpdate(crl));

  STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl);
  int count = sk_X509_REVOKED_num(revoked);
  // A CRL that revokes nothing can have a null list, whose count is -1; cast straight to size_t,
  // that would ask for an enormous reserve.
  out->serials.reserve(static_cast<size_t>(count > 0 ? count : 0));
  for (int i = 0; i < count; ++i) {
    out->serials.push_back(IntegerLittleEndian(X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(revoked, i))));
  }
  // Entries get their final size after the serials are in place, since info.rgCRLEntry and the
  // serial blobs point into these vectors.
  out->entries.resize(out->serials.size());
  for (int i = 0; i < count; ++i) {
    X509_REVOKED* entry = sk_X509_REVOKED_value(revoked, i);
    FillBlob(&out->entries[i].SerialNumber, out->serials[i]);
    out->entries[i].RevocationDate = AsnTimeToFileTime(X509_REVOKED_get0_revocationDate(entry));
  }
  info.cCRLEntry = static_cast<DWORD>(out->entries.size());
  info.rgCRLEntry = out->entries.empty() ? nullptr : out->entries.data();
  FillExtensions(X509_CRL_get0_extensions(crl), out->extOids, out->extValues, out->extensions);
  info.cExtension = static_cast<DWORD>(out->extensions.size());
  info.rgExtension = out->extensions.empty() ? nullptr : out->extensions.data();
  return out;
}

CrlCtx* LookupCrl(PCCRL_CONTEXT context) {
  if (!context) return nullptr;
  auto& registry = CrlRegistry();
  auto it = registry.find(context);
  return it == registry.end() ? nullptr : it->second;
}

CrlCtx* NewCrlCtx(const std::shared_ptr<CrlData>& data, StoreImpl* store) {
  auto* context = new CrlCtx();
  context->data = data;
  context->ctx.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  context->ctx.pbCrlEncoded = data->encoded.data();
  context->ctx.cbCrlEncoded = static_cast<DWORD>(data->encoded.size());
  context->ctx.pCrlInfo = &data->info;
  context->ctx.hCertStore = store;
  context->store = store;
  if (store) {
    context->member = true;
    context->refs = 1;
    store->crls.push_back(context);
  }
  CrlRegistry()[&context->ctx] = context;
  return context;
}

PCCRL_CONTEXT AddCrlRef(CrlCtx* context) {
  ++context->refs;
  if (context->store) ++context->store->refs;
  return &context->ctx;
}

void ReleaseCrlRef(CrlCtx* context) {
  StoreImpl* store = context->store;
  if (--context->refs == 0) {
    CrlRegistry().erase(&context->ctx);
    delete context;
  }
  if (store) ReleaseStoreRef(store);
}

}  // namespace platform_crypt

using namespace platform_crypt;

namespace {
// Only the X.509 bit matters: 0x10001 passes, while the PKCS #7 bit alone, 0x10000, is refused.
bool KnownEncoding(DWORD encoding) { return (encoding & X509_ASN_ENCODING) != 0; }
}  // namespace

PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                            DWORD cbCertEncoded) {
  if (!KnownEncoding(dwCertEncodingType)) return FailWith<PCCERT_CONTEXT>(E_INVALIDARG, nullptr);
  DWORD error = 0;
  // Parsing works on data no other thread has yet, so the global lock is taken afterwards, for the
  // registry and the reference count.
  auto data = ParseCertificate(pbCertEncoded, cbCertEncoded, &error);
  if (!data) return FailWith<PCCERT_CONTEXT>(error, nullptr);
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  return AddCertRef(NewCertCtx(data, nullptr));
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  CertCtx* context = LookupCert(pCertContext);
  // A null argument fails with code 0, an unknown pointer with E_INVALIDARG.
  if (!context) return FailWith<PCCERT_CONTEXT>(pCertContext ? E_INVALIDARG : 0, nullptr);
  return AddCertRef(context);
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
  if (!pCertContext) return TRUE;
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  CertCtx* context = LookupCert(pCertContext);
  if (!context) return Fail(E_INVALIDARG);
  ReleaseCertRef(context);
  return TRUE;
}

PCCRL_CONTEXT CertCreateCRLContext(DWORD dwCertEncodingType, const BYTE* pbCrlEncoded, DWORD cbCrlEncoded) {
  if (!KnownEncoding(dwCertEncodingType)) return FailWith<PCCRL_CONTEXT>(E_INVALIDARG, nullptr);
  DWORD error = 0;
  auto data = ParseCrl(pbCrlEncoded, cbCrlEncoded, &error);
  if (!data) return FailWith<PCCRL_CONTEXT>(error, nullptr);
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  // The new context has no store, so CertFreeCRLContext deletes it as soon as its own count
  // returns to 0.
  return AddCrlRef(NewCrlCtx(data, nullptr));
}

PCCRL_CONTEXT CertDuplicateCRLContext(PCCRL_CONTEXT pCrlContext) {
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  CrlCtx* context = LookupCrl(pCrlContext);
  if (!context) return FailWith<PCCRL_CONTEXT>(pCrlContext ? E_INVALIDARG : 0, nullptr);
  return AddCrlRef(context);
}

BOOL CertFreeCRLContext(PCCRL_CONTEXT pCrlContext) {
  if (!pCrlContext) return TRUE;
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  CrlCtx* context = LookupCrl(pCrlContext);
  if (!context) return Fail(E_INVALIDARG);
  ReleaseCrlRef(context);
  return TRUE;
}
