// Verification of one certificate against its issuer, CRL look-ups and chain building.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <unordered_map>

#include "crypt_internal.h"
#include "platform/crypt_store.h"

namespace platform_crypt {

namespace {

// Checks certificates against their issuers and builds chains from a certificate up to a
// self-signed root. CertGetCertificateChain gathers the stores, climbs from issuer to issuer, then
// judges each element on dates, CA flag, usage and, if asked, CRLs. Problems are recorded as trust
// status bits while the call still returns TRUE, so callers must read the status. A root is
// trusted when its exact bytes are in a ROOT store or the host's bundle. Finished chains are
// counted in a registry and hold references to their certificates until the last free.
bool SignatureVerifies(CertCtx* subject, CertCtx* issuer) {
  EVP_PKEY* key = CertPublicKey(&issuer->ctx);
  if (!key) return false;
  int ok = X509_verify(subject->data->x509, key);
  EVP_PKEY_free(key);
  // A failed check leaves entries in OpenSSL's error queue for this thread, where later code could
  // mistake them for its own.
  ERR_clear_error();
  return ok == 1;
}

// Compares the encoded bytes. Two empty names are equal without a call to memcmp, as their
// pointers may be null.
bool SameName(const CERT_NAME_BLOB& a, const CERT_NAME_BLOB& b) {
  return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

// The CRLs of the issuer name among stores: null when none; listed tells whether serial is listed.
bool CheckCrls(const std::vector<StoreImpl*>& stores, const CERT_INFO& subject, bool* listed) {
  // Kept apart from listed so that callers can report the absence of a CRL as an unknown status
  // and not as a certificate that is not revoked.
  bool found = false;
  *listed = false;
  for (StoreImpl* store : stores) {
    for (CrlCtx* crl : store->crls) {
      if (!SameName(crl->data->info.Issuer, subject.Issuer)) continue;
      found = true;
      for (DWORD i = 0; i < crl->data->info.cCRLEntry; ++i) {
        if (CertCompareIntegerBlob(&crl->data->info.rgCRLEntry[i].SerialNumber,
                                   const_cast<CRYPT_INTEGER_BLOB*>(&subject.SerialNumber))) {
          *listed = true;
        }
      }
    }
  }
  return found;
}

// Owns everything the returned context points to: context leads to simpleList, simple, elementList
// and elements, all within this object. It must not be copied, nor its vectors resized, once those
// pointers are set.
struct ChainImpl {
  CERT_CHAIN_CONTEXT context{};
  CERT_SIMPLE_CHAIN simple{};
  PCERT_SIMPLE_CHAIN simpleList[1]{};
  std::vector<CERT_CHAIN_ELEMENT> elements;
  std::vector<PCERT_CHAIN_ELEMENT> elementList;
  int refs = 1;
};

std::unordered_map<const void*, ChainImpl*>& ChainRegistry() {
  static auto* registry = new std::unordered_map<const void*, ChainImpl*>();
  return *registry;
}

bool IsCa(X509* x509) {
  BASIC_CONSTRAINTS* bc = static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(x509, NID_basic_constraints, nullptr, nullptr));
  if (!bc) return true;  // no extension: tolerated, as for old roots
  bool ca = bc->ca != 0;
  BASIC_CONSTRAINTS_free(bc);
  return ca;
}

// Asking for no usage accepts any certificate. If one of two requested usages is found, the OR
// type passes since 1 > 0, while the AND type fails since 1 is not 2.
bool UsageAllowed(X509* x509, const CERT_USAGE_MATCH& usage) {
  if (usage.Usage.cUsageIdentifier == 0) return true;
  EXTENDED_KEY_USAGE* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x509, NID_ext_key_usage, nullptr, nullptr));
  if (!eku) return true;  // no restriction
  DWORD matched = 0;
  for (DWORD i = 0; i < usage.Usage.cUsageIdentifier; ++i) {
    for (int j = 0; j < sk_ASN1_OBJECT_num(eku); ++j) {
      if (ObjToText(sk_ASN1_OBJECT_value(eku, j)) == usage.Usage.rgpszUsageIdentifier[i]) {
        ++matched;
        // Counts a requested usage once even if the certificate repeats it; otherwise the total
        // could reach the requested number with one still missing.
        break;
      }
    }
  }
  sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
  return usage.dwType == USAGE_MATCH_TYPE_OR ? matched > 0 : matched == usage.Usage.cUsageIdentifier;
}

// A candidate whose key verifies the signature wins. Failing that, the first one with the right
// name is returned with *signatureOk false, so the chain can show a bad signature instead of just
// ending. Null means that no name matched.
CertCtx* FindIssuer(const std::vector<StoreImpl*>& stores, CertCtx* subject, bool* signatureOk) {
  CertCtx* byName = nullptr;
  for (StoreImpl* store : stores) {
    for (CertCtx* candidate : store->certs) {
      if (!SameName(candidate->data->info.Subject, subject->data->info.Issuer)) continue;
      if (SignatureVerifies(subject, candidate)) {
        *signatureOk = true;
        return candidate;
      }
      if (!byName) byName = candidate;
    }
  }
  *signatureOk = false;
  return byName;
}

// The host's trust bundle as a read-only store, read once; it is part of the machine's ROOT.
StoreImpl* HostBundleStore() {
  static StoreImpl* bundle = nullptr;
  // Also taken when the first read found nothing, so the bundle file is not tried again. The
  // store's first reference is never released, which keeps it for the life of the process.
  if (bundle) return bundle;
  bundle = NewMemoryStore();
  bundle->readOnly = true;
  // A non-empty environment variable replaces OpenSSL's default bundle path.
  const char* named = std::getenv(X509_get_default_cert_file_env());
  BIO* file = BIO_new_file(named && *named ? named : X509_get_default_cert_file(), "r");
  // Reading stops at the first null, which is also how the end of the file shows; the error this
  // leaves behind is cleared below.
  while (X509* x509 = file ? PEM_read_bio_X509(file, nullptr, nullptr, nullptr) : nullptr) {
    unsigned char* der = nullptr;
    Bytes encoded = I2dBytes(i2d_X509(x509, &der), &der);
    X509_free(x509);
    DWORD error = 0;
    if (auto data = ParseCertificate(encoded.data(), static_cast<DWORD>(encoded.size()), &error)) {
      NewCertCtx(data, bundle);
    }
  }
  BIO_free(file);
  ERR_clear_error();
  return bundle;
}

// The stores a chain engine trusts: the user's ROOT shows the machine's roots as well.
struct TrustStores {
  std::vector<StoreImpl*> opened;
  // Includes the host bundle, which is not in opened because the destructor must not release it.
  std::vector<StoreImpl*> roots;

  explicit TrustStores(DWORD location) {
    DWORD error = 0;
    // For the current user both ROOT stores are opened, for the machine only its own.
    if (location == CERT_SYSTEM_STORE_CURRENT_USER) Open(u"ROOT", location, &error);
    Open(u"ROOT", CERT_SYSTEM_STORE_LOCAL_MACHINE, &error);
    // Copied now, so that the CA and MY stores opened later through Open are released with the
    // rest but never count as trusted.
    roots = opened;
    roots.push_back(HostBundleStore());
  }
  ~TrustStores() {
    for (StoreImpl* s : opened) ReleaseStoreRef(s);
  }
  StoreImpl* Open(const char16_t* name, DWORD location, DWORD* error) {
    // Read-only, so looking for roots does not create folders for stores that do not exist.
    StoreImpl* store = OpenSystemStore(name, location | CERT_STORE_READONLY_FLAG, error);
    if (store) opened.push_back(store);
    return store;
  }
  bool Trusts(const CertCtx* cert) const {
    for (StoreImpl* root : roots) {
      for (CertCtx* r : root->certs) {
        if (r->data->encoded == cert->data->encoded) return true;
      }
    }
    return false;
  }
};

}  // namespace

}  // namespace platform_crypt

using namespace platform_crypt;

// The flags say on entry which checks to make and on return which did not pass. Signature and
// time, 1 | 2 = 3, come back as 2 for a well signed but expired certificate. TRUE only means that
// the checks were made.
BOOL CertVerifySubjectCertificateContext(PCCERT_CONTEXT pSubject, PCCERT_CONTEXT pIssuer, DWORD* pdwFlags) {
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  CertCtx* subject = LookupCert(pSubject);
  if (!subject || !pdwFlags) return Fail(E_INVALIDARG);
  DWORD flags = *pdwFlags;
  if (flags & ~(CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG | CERT_STORE_REVOCATION_FLAG)) {
    return Fail(E_INVALIDARG);
  }
  CertCtx* issuer = LookupCert(pIssuer);
  // The time check needs no issuer, so a null one is accepted when nothing else is asked.
  if ((flags & (CERT_STORE_SIGNATURE_FLAG | CERT_STORE_REVOCATION_FLAG)) && !issuer) return Fail(E_INVALIDARG);
  if ((flags & CERT_STORE_SIGNATURE_FLAG) && SignatureVerifies(subject, issuer)) flags &= ~CERT_STORE_SIGNATURE_FLAG;
  if ((flags & CERT_STORE_TIME_VALIDITY_FLAG) && CertVerifyTimeValidity(nullptr, &subject->data->info) == 0) {
    flags &= ~CERT_STORE_TIME_VALIDITY_FLAG;
  }
  if (flags & CERT_STORE_REVOCATION_FLAG) {
    std::vector<StoreImpl*> stores;
    // Only CRLs in the issuer's own store are consulted. If there are none, the revocation bit
    // stays set and CERT_STORE_NO_CRL_FLAG is added to say why.
    if (issuer->store) stores.push_back(issuer->store);
    bool listed = false;
    if (!CheckCrls(stores, subject->data->info, &listed)) {
      flags |= CERT_STORE_NO_CRL_FLAG;
    } else if (!listed) {
      flags &= ~CERT_STORE_REVOCATION_FLAG;
    }
  }
  *pdwFlags = flags;
  return TRUE;
}

// Gives -1 before the period, 1 after it and 0 within it, both end points included. A null time
// means now.
LONG CertVerifyTimeValidity(const FILETIME* pTimeToVerify, PCERT_INFO pCertInfo) {
  if (!pCertInfo) return 0;
  FILETIME now = pTimeToVerify ? *pTimeToVerify : Now();
  if (CompareFileTime(now, pCertInfo->NotBefore) < 0) return -1;
  if (CompareFileTime(now, pCertInfo->NotAfter) > 0) return 1;
  return 0;
}

// Returns TRUE whether or not the certificate is listed; the entry tells which, and stays null if
// it is not. Only serial numbers are compared, so the caller has to pass a CRL of the
// certificate's issuer. The entry points into the CRL's data and is not freed separately.
BOOL CertFindCertificateInCRL(PCCERT_CONTEXT pCert, PCCRL_CONTEXT pCrlContext, DWORD dwFlags, void* pvReserved,
                              PCRL_ENTRY* ppCrlEntry) {
  (void)dwFlags;
  (void)pvReserved;
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  if (ppCrlEntry) *ppCrlEntry = nullptr;
  CertCtx* cert = LookupCert(pCert);
  CrlCtx* crl = LookupCrl(pCrlContext);
  if (!cert || !crl || !ppCrlEntry) return Fail(E_INVALIDARG);
  CRL_INFO& info = crl->data->info;
  for (DWORD i = 0; i < info.cCRLEntry; ++i) {
    if (CertCompareIntegerBlob(&info.rgCRLEntry[i].SerialNumber, &cert->data->info.SerialNumber)) {
      *ppCrlEntry = &info.rgCRLEntry[i];
      break;
    }
  }
  return TRUE;
}

BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext, FILETIME* pTime,
                             HCERTSTORE hAdditionalStore, PCERT_CHAIN_PARA pChainPara, DWORD dwFlags,
                             void* pvReserved, PCCERT_CHAIN_CONTEXT* ppChainContext) {
  (void)pvReserved;
  if (ppChainContext) *ppChainContext = nullptr;
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  CertCtx* cert = LookupCert(pCertContext);
  if (!cert || !ppChainContext || (pChainPara && pChainPara->cbSize < sizeof(DWORD))) return Fail(E_INVALIDARG);
  DWORD location = hChainEngine == HCCE_LOCAL_MACHINE ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
  DWORD error = 0;
  // Must live until the chain is finished: stores and path hold bare pointers to what it opened,
  // and its destructor releases those stores.
  TrustStores trust(location);
  std::vector<StoreImpl*> stores;
  // The order of this list is the order of preference in FindIssuer: the caller's store, the
  // certificate's own, CA, MY and then the roots.
  if (StoreImpl* extra = LookupStore(hAdditionalStore)) stores.push_back(extra);
  if (cert->store) stores.push_back(cert->store);
  for (StoreImpl* s : {trust.Open(u"CA", location, &error), trust.Open(u"MY", location, &error)}) {
    if (s) stores.push_back(s);
  }
  stores.insert(stores.end(), trust.roots.begin(), trust.roots.end());
  FILETIME when = pTime ? *pTime : Now();
  CERT_USAGE_MATCH usage{};
  // A shorter structure may lack this field, so usage then stays empty and puts no limit on the
  // chain.
  if (pChainPara && pChainPara->cbSize >= sizeof(CERT_CHAIN_PARA)) usage = pChainPara->RequestedUsage;

  auto* chain = new ChainImpl();
  std::vector<CertCtx*> path{cert};
  // status[i] belongs to path[i], so the two vectors must grow together.
  std::vector<CERT_TRUST_STATUS> status(1);
  DWORD chainError = 0;
  bool complete = false;
  while (path.size() < 20) {
    CertCtx* current = path.back();
    CERT_TRUST_STATUS& st = status.back();
    const CERT_INFO& info = current->data->info;
    // Equal names are not enough: a certificate that fails its own signature goes on to FindIssuer
    // like any other.
    if (SameName(info.Subject, info.Issuer) && SignatureVerifies(current, current)) {
      st.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED | CERT_TRUST_HAS_NAME_MATCH_ISSUER | CERT_TRUST_HAS_PREFERRED_ISSUER;
      complete = true;
      if (!trust.Trusts(current)) st.dwErrorStatus |= CERT_TRUST_IS_UNTRUSTED_ROOT;
      break;
    }
    bool signatureOk = false;
    CertCtx* issuer = FindIssuer(stores, current, &signatureOk);
    if (!issuer) {
      // Noted for the chain as a whole, not for an element.
      chainError |= CERT_TRUST_IS_PARTIAL_CHAIN;
      break;
    }
    st.dwInfoStatus |= CERT_TRUST_HAS_NAME_MATCH_ISSUER | CERT_TRUST_HAS_PREFERRED_ISSUER;
    if (!signatureOk) st.dwErrorStatus |= CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    bool cyclic = false;
    for (CertCtx* seen : path) {
      // Compared by encoding, since the same certificate can be in several stores as different
      // contexts. If A is issued by B and B by A, the climb stops at B, without adding A again.
      if (seen->data->encoded == issuer->data->encoded) cyclic = true;
    }
    if (cyclic) {
      st.dwErrorStatus |= CERT_TRUST_IS_CYCLIC;
      break;
    }
    path.push_back(issuer);
    // This may move the vector and leave st dangling, so st must not be used after it.
    status.emplace_back();
  }
  // The climb ran into the limit: the twentieth certificate was added but never examined, so the
  // chain counts as partial.
  if (!complete && !(chainError & CERT_TRUST_IS_PARTIAL_CHAIN) && path.size() >= 20) {
    chainError |= CERT_TRUST_IS_PARTIAL_CHAIN;
  }
  bool checkRevocation = (dwFlags & (CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CHAIN |
                                     CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT)) != 0;
  for (size_t i = 0; i < path.size(); ++i) {
    CERT_TRUST_STATUS& st = status[i];
    X509* x509 = path[i]->data->x509;
    if (CertVerifyTimeValidity(&when, &path[i]->data->info) != 0) st.dwErrorStatus |= CERT_TRUST_IS_NOT_TIME_VALID;
    // The first element is the certificate being checked, which need not be a CA.
    if (i > 0 && !IsCa(x509)) st.dwErrorStatus |= CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    if (!UsageAllowed(x509, usage)) st.dwErrorStatus |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    bool isRoot = complete && i + 1 == path.size();
    // With three certificates up to a root, the end-certificate flag checks index 0 alone and
    // either chain flag checks 0 and 1. The root is left out in each case.
    bool wanted = checkRevocation && !isRoot &&
                  ((dwFlags & (CERT_CHAIN_REVOCATION_CHECK_CHAIN | CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT)) ||
                   i == 0);
    if (wanted) {
      bool listed = false;
      if (!CheckCrls(stores, path[i]->data->info, &listed)) {
        st.dwErrorStatus |= CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
      } else if (listed) {
        st.dwErrorStatus |= CERT_TRUST_IS_REVOKED;
      }
    }
    // The chain's status gathers the errors of all its elements, so one bad certificate shows at
    // the top.
    chainError |= st.dwErrorStatus;
  }
  // Sized once, before any address is taken: growing later would leave the pointers in elementList
  // dangling.
  chain->elements.resize(path.size());
  chain->elementList.resize(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    CERT_CHAIN_ELEMENT& element = chain->elements[i];
    element.cbSize = sizeof(element);
    // From here the chain keeps the certificate alive by itself, even after the stores above are
    // closed.
    element.pCertContext = AddCertRef(path[i]);
    element.TrustStatus = status[i];
    chain->elementList[i] = &element;
  }
  chain->simple.cbSize = sizeof(chain->simple);
  chain->simple.TrustStatus.dwErrorStatus = chainError;
  chain->simple.TrustStatus.dwInfoStatus = CERT_TRUST_HAS_PREFERRED_ISSUER;
  chain->simple.cElement = static_cast<DWORD>(path.size());
  chain->simple.rgpElement = chain->elementList.data();
  chain->simpleList[0] = &chain->simple;
  chain->context.cbSize = sizeof(chain->context);
  // Copied only now that the simple chain's status is complete; as there is just one simple chain,
  // both levels carry the same status.
  chain->context.TrustStatus = chain->simple.TrustStatus;
  chain->context.cChain = 1;
  chain->context.rgpChain = chain->simpleList;
  ChainRegistry()[&chain->context] = chain;
  *ppChainContext = &chain->context;
  return TRUE;
}

PCCERT_CHAIN_CONTEXT CertDuplicateCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext) {
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  auto it = ChainRegistry().find(pChainContext);
  if (it == ChainRegistry().end()) return FailWith<PCCERT_CHAIN_CONTEXT>(E_INVALIDARG, nullptr);
  // The same pointer is returned, so each duplicate needs its own CertFreeCertificateChain.
  ++it->second->refs;
  return pChainContext;
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext) {
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  auto it = ChainRegistry().find(pChainContext);
  // A null or already freed chain is not in the registry and is ignored.
  if (it == ChainRegistry().end()) return;
  ChainImpl* chain = it->second;
  if (--chain->refs > 0) return;
  ChainRegistry().erase(pChainContext);
  // Gives back the references taken when the chain was built, before the elements that name them
  // are deleted.
  for (CERT_CHAIN_ELEMENT& element : chain->elements) ReleaseCertRef(LookupCert(element.pCertContext));
  delete chain;
}
