/*
 * Checks verification of certificates: single checks against an issuer, lookups in a CRL, the
 * trust status of whole chains, and comparison. Chain() builds a root, an intermediate, a leaf, an
 * expired sibling and a CRL once; the tests wrap them in contexts with Create, and ChainStatus
 * reduces a chain build to its error bits. Results depend on what the stores hold at that moment,
 * so the tests add certificates and the CRL step by step. The chain test puts its root in the
 * user's ROOT store and takes it out again at the end.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "platform/clock.h"
#include "platform/crypt_store.h"
#include "platform/lasterror.h"

using namespace crypt_test;

namespace {

// The leaf and the expired certificate share leafKey. Nothing here frees these objects; they last
// as long as the process.
struct Pki {
  EVP_PKEY* rootKey;
  X509* root;
  EVP_PKEY* midKey;
  X509* mid;
  EVP_PKEY* leafKey;
  X509* leaf;
  X509* expired;
  X509_CRL* crl;  // by the intermediate, lists the leaf
};

// Built once, from the top down, because each certificate needs its issuer's certificate and key
// to be signed.
const Pki& Chain() {
  static const Pki pki = [] {
    Pki p;
    p.rootKey = NewRsaKey(1024);
    CertParams root;
    root.subject.parts = {{"CN", "Verify Root"}};
    root.ca = true;
    root.serial = {0x01};
    p.root = MakeCert(root, p.rootKey);
    p.midKey = NewRsaKey(1024);
    CertParams mid;
    mid.subject.parts = {{"CN", "Verify Intermediate"}};
    mid.ca = true;
    mid.serial = {0x02};
    mid.issuer = p.root;
    mid.issuerKey = p.rootKey;
    p.mid = MakeCert(mid, p.midKey);
    p.leafKey = NewRsaKey(1024);
    CertParams leaf;
    leaf.subject.parts = {{"CN", "Verify Leaf"}};
    // Two different bytes, so that the CRL test can see the byte order in which the serial is
    // stored.
    leaf.serial = {0x03, 0x04};
    leaf.issuer = p.mid;
    leaf.issuerKey = p.midKey;
    p.leaf = MakeCert(leaf, p.leafKey);
    // Copying the leaf's parameters keeps the issuer and its key, so the signature is good and
    // only the dates can fail: valid from 30 days ago until yesterday.
    CertParams expired = leaf;
    expired.subject.parts = {{"CN", "Verify Expired"}};
    expired.serial = {0x05};
    expired.notBeforeDays = -30;
    expired.notAfterDays = -1;
    p.expired = MakeCert(expired, p.leafKey);
    // Lists the leaf's serial and 0x77, which belongs to no certificate here. The expired
    // certificate's 0x05 is left out, which makes it the one that is not revoked.
    p.crl = MakeCrl(p.mid, p.midKey, {{0x03, 0x04}, {0x77}});
    return p;
  }();
  return pki;
}

PCCERT_CONTEXT Create(X509* x509) {
  Bytes der = Der(x509);
  return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                      static_cast<DWORD>(der.size()));
}

// Building a chain succeeds even when the chain is not trusted; the verdict is in the returned
// error bits, and 0 means no error. If there is no chain at all, the result is 0xFFFFFFFF and
// elements is left as it was.
DWORD ChainStatus(PCCERT_CONTEXT cert, HCERTSTORE extra, DWORD flags = 0, DWORD* elements = nullptr) {
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof(para);
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  EXPECT_TRUE(CertGetCertificateChain(nullptr, cert, nullptr, extra, &para, flags, nullptr, &chain));
  if (!chain) return 0xFFFFFFFF;
  DWORD status = chain->TrustStatus.dwErrorStatus;
  // The count belongs to the chain's memory, so it is read before the chain is freed.
  if (elements) *elements = chain->rgpChain[0]->cElement;
  CertFreeCertificateChain(chain);
  return status;
}

}  // namespace

TEST(CertVerify, SignatureAndTimeFlags) {
  PCCERT_CONTEXT root = Create(Chain().root);
  PCCERT_CONTEXT mid = Create(Chain().mid);
  PCCERT_CONTEXT leaf = Create(Chain().leaf);
  PCCERT_CONTEXT expired = Create(Chain().expired);
  // The flags go in as the checks wanted and come back with the passed ones cleared. In the row
  // "both", the signature bit is cleared because mid did sign the certificate, and the time bit
  // stays because it has expired.
  struct Row {
    const char* name;
    PCCERT_CONTEXT subject;
    PCCERT_CONTEXT issuer;
    DWORD flags;
    DWORD after;
  } rows[] = {
      {"self-signed root", root, root, CERT_STORE_SIGNATURE_FLAG, 0},
      {"leaf by its issuer", leaf, mid, CERT_STORE_SIGNATURE_FLAG, 0},
      {"leaf by itself", leaf, leaf, CERT_STORE_SIGNATURE_FLAG, CERT_STORE_SIGNATURE_FLAG},
      {"leaf by the root", leaf, root, CERT_STORE_SIGNATURE_FLAG, CERT_STORE_SIGNATURE_FLAG},
      {"current", leaf, nullptr, CERT_STORE_TIME_VALIDITY_FLAG, 0},
      {"expired", expired, nullptr, CERT_STORE_TIME_VALIDITY_FLAG, CERT_STORE_TIME_VALIDITY_FLAG},
      {"both", expired, mid, CERT_STORE_TIME_VALIDITY_FLAG | CERT_STORE_SIGNATURE_FLAG, CERT_STORE_TIME_VALIDITY_FLAG},
  };
  for (const Row& row : rows) {
    // The call overwrites its flags, so it works on a copy and the row stays as written.
    DWORD flags = row.flags;
    // True means only that the checks ran; a failed check shows in the flags.
    EXPECT_TRUE(CertVerifySubjectCertificateContext(row.subject, row.issuer, &flags)) << row.name;
    EXPECT_EQ(flags, row.after) << row.name;
  }
  // A signature cannot be checked without an issuer, so this is a bad argument and not a failed
  // check.
  DWORD flags = CERT_STORE_SIGNATURE_FLAG;
  EXPECT_FALSE(CertVerifySubjectCertificateContext(leaf, nullptr, &flags));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
  flags = 0x100;
  EXPECT_FALSE(CertVerifySubjectCertificateContext(leaf, mid, &flags));
  // The clock hook moves "now": a year and a half on, the leaf is out of its period too.
  {
    platform::ScopedVirtualClock clock;
    // The 500 days are added in seconds, then the sum is turned into milliseconds; 64-bit
    // arithmetic is needed because such values do not fit in 32 bits.
    clock->SetUtcMs((static_cast<int64_t>(time(nullptr)) + 500LL * 86400) * 1000);
    flags = CERT_STORE_TIME_VALIDITY_FLAG;
    EXPECT_TRUE(CertVerifySubjectCertificateContext(leaf, nullptr, &flags));
    EXPECT_EQ(flags, static_cast<DWORD>(CERT_STORE_TIME_VALIDITY_FLAG));
    // A null time means now, so this call must follow the moved clock too. The result 1 means
    // after the period; 0 would be inside it and -1 before it.
    EXPECT_EQ(CertVerifyTimeValidity(nullptr, leaf->pCertInfo), 1);
  }
  for (PCCERT_CONTEXT c : {root, mid, leaf, expired}) CertFreeCertificateContext(c);
}

TEST(CertVerify, CrlFromDerAndPem) {
  PCCERT_CONTEXT mid = Create(Chain().mid);
  PCCERT_CONTEXT leaf = Create(Chain().leaf);
  PCCERT_CONTEXT expired = Create(Chain().expired);
  Bytes der = Der(Chain().crl);
  PCCRL_CONTEXT crl = CertCreateCRLContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                           static_cast<DWORD>(der.size()));
  ASSERT_NE(crl, nullptr);
  EXPECT_EQ(crl->pCrlInfo->cCRLEntry, 2u);
  EXPECT_TRUE(CertCompareCertificateName(X509_ASN_ENCODING, &crl->pCrlInfo->Issuer, &mid->pCertInfo->Subject));
  PCRL_ENTRY entry = nullptr;
  // True means the search was done; whether the certificate is listed shows in entry.
  ASSERT_TRUE(CertFindCertificateInCRL(leaf, crl, 0, nullptr, &entry));
  ASSERT_NE(entry, nullptr);
  // The serial 0x0304 is held as the bytes 0x04, 0x03.
  EXPECT_EQ(entry->SerialNumber.cbData, 2u);
  EXPECT_EQ(entry->SerialNumber.pbData[0], 0x04);  // least significant byte first
  EXPECT_NE(entry->RevocationDate.dwHighDateTime, 0u);
  // entry still points at the leaf's entry from the call above, so the null below shows that a
  // search without a hit resets it.
  ASSERT_TRUE(CertFindCertificateInCRL(expired, crl, 0, nullptr, &entry));
  EXPECT_EQ(entry, nullptr);
  EXPECT_FALSE(CertFindCertificateInCRL(leaf, nullptr, 0, nullptr, &entry));

  // Revocation through the issuer's store.
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  // The CRL is looked up in the store that the issuer context belongs to. mid is in no store, so
  // the checks below use the store's copy of it.
  PCCERT_CONTEXT storedMid = nullptr;
  CertAddCertificateContextToStore(store, mid, CERT_STORE_ADD_NEW, &storedMid);
  DWORD flags = CERT_STORE_REVOCATION_FLAG;
  EXPECT_TRUE(CertVerifySubjectCertificateContext(leaf, storedMid, &flags));
  // Without a CRL the revocation bit stays set and the extra bit gives the reason, which tells
  // "not known" apart from "revoked".
  EXPECT_EQ(flags, static_cast<DWORD>(CERT_STORE_REVOCATION_FLAG | CERT_STORE_NO_CRL_FLAG));
  ASSERT_TRUE(CertAddCRLContextToStore(store, crl, CERT_STORE_ADD_NEW, nullptr));
  flags = CERT_STORE_REVOCATION_FLAG;
  EXPECT_TRUE(CertVerifySubjectCertificateContext(leaf, storedMid, &flags));
  EXPECT_EQ(flags, static_cast<DWORD>(CERT_STORE_REVOCATION_FLAG));
  flags = CERT_STORE_REVOCATION_FLAG;
  EXPECT_TRUE(CertVerifySubjectCertificateContext(expired, storedMid, &flags));
  // This certificate is past its dates, but only revocation was asked for and its serial is not
  // listed, so no bit remains.
  EXPECT_EQ(flags, 0u);
  PCCRL_CONTEXT listed = CertEnumCRLsInStore(store, nullptr);
  ASSERT_NE(listed, nullptr);
  // Passing listed back releases it; null shows that the store holds just one CRL.
  EXPECT_EQ(CertEnumCRLsInStore(store, listed), nullptr);
  CertFreeCertificateContext(storedMid);
  CertCloseStore(store, 0);

  // PEM text, truncated and foreign bytes do not decode.
  std::string pem = Pem(Chain().crl);
  // With the last byte gone, the outer length promises more data than there is.
  Bytes truncated(der.begin(), der.begin() + static_cast<long>(der.size() - 1));
  Bytes certBytes = Der(Chain().leaf);
  // PEM text begins with a dash, which is not a SEQUENCE tag. A certificate does begin with one,
  // as a CRL does, so it is told apart only by the fields inside.
  struct Row {
    const char* name;
    Bytes data;
    DWORD error;
  } rows[] = {{"pem", Bytes(pem.begin(), pem.end()), CRYPT_E_ASN1_BADTAG},
              {"truncated", truncated, CRYPT_E_ASN1_EOD},
              {"certificate", certBytes, CRYPT_E_ASN1_BADTAG}};
  for (const Row& row : rows) {
    EXPECT_EQ(CertCreateCRLContext(X509_ASN_ENCODING, row.data.data(), static_cast<DWORD>(row.data.size())), nullptr)
        << row.name;
    EXPECT_EQ(GetLastError(), row.error) << row.name;
  }
  EXPECT_TRUE(CertFreeCRLContext(crl));
  for (PCCERT_CONTEXT c : {mid, leaf, expired}) CertFreeCertificateContext(c);
}

TEST(CertVerify, ChainTrustStatus) {
  PCCERT_CONTEXT root = Create(Chain().root);
  PCCERT_CONTEXT mid = Create(Chain().mid);
  PCCERT_CONTEXT leaf = Create(Chain().leaf);
  PCCERT_CONTEXT expired = Create(Chain().expired);
  HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  CertAddCertificateContextToStore(extra, mid, CERT_STORE_ADD_NEW, nullptr);

  DWORD elements = 0;
  // extra holds the intermediate but is not passed here, so the chain stops at the leaf.
  EXPECT_EQ(ChainStatus(leaf, nullptr, 0, &elements), static_cast<DWORD>(CERT_TRUST_IS_PARTIAL_CHAIN));
  EXPECT_EQ(elements, 1u);
  CertAddCertificateContextToStore(extra, root, CERT_STORE_ADD_NEW, nullptr);
  // The extra store only supplies certificates to build with and lends no trust: the chain is
  // complete with three elements, yet its root is untrusted.
  EXPECT_EQ(ChainStatus(leaf, extra, 0, &elements), static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT));
  EXPECT_EQ(elements, 3u);

  // Trusted once the root is in the current user's ROOT store.
  HCERTSTORE rootStore = CertOpenSystemStoreW(0, u"ROOT");
  ASSERT_TRUE(CertAddCertificateContextToStore(rootStore, root, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  EXPECT_EQ(ChainStatus(leaf, extra), 0u);
  // This chain ends at the same trusted root, so the dates are the only error left.
  EXPECT_EQ(ChainStatus(expired, extra), static_cast<DWORD>(CERT_TRUST_IS_NOT_TIME_VALID));
  EXPECT_EQ(ChainStatus(root, nullptr), 0u);

  // Revocation only when asked: no CRL known, then the leaf listed.
  EXPECT_EQ(ChainStatus(leaf, extra, CERT_CHAIN_REVOCATION_CHECK_END_CERT),
            static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION));
  Bytes der = Der(Chain().crl);
  PCCRL_CONTEXT crl = CertCreateCRLContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  CertAddCRLContextToStore(extra, crl, CERT_STORE_ADD_NEW, nullptr);
  // The store keeps the CRL it was given, so the test's own reference can go at once.
  CertFreeCRLContext(crl);
  EXPECT_EQ(ChainStatus(leaf, extra, CERT_CHAIN_REVOCATION_CHECK_END_CERT), static_cast<DWORD>(CERT_TRUST_IS_REVOKED));

  PCCERT_CHAIN_CONTEXT chain = nullptr;
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof(para);
  // No revocation flag is passed, so the CRL now in extra plays no part. Elements run from the
  // leaf at 0 through the intermediate at 1 to the root at 2.
  ASSERT_TRUE(CertGetCertificateChain(nullptr, leaf, nullptr, extra, &para, 0, nullptr, &chain));
  PCERT_SIMPLE_CHAIN simple = chain->rgpChain[0];
  EXPECT_EQ(simple->rgpElement[2]->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED,
            static_cast<DWORD>(CERT_TRUST_IS_SELF_SIGNED));
  EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, simple->rgpElement[1]->pCertContext->pCertInfo, mid->pCertInfo));
  PCCERT_CHAIN_CONTEXT dup = CertDuplicateCertificateChain(chain);
  // Duplicating returns the same pointer with one more reference, so the chain stays readable
  // after the first free and needs a second one.
  EXPECT_EQ(dup, chain);
  CertFreeCertificateChain(chain);
  EXPECT_EQ(dup->cChain, 1u);
  CertFreeCertificateChain(dup);

  // Deleting needs the store's own context, not the outside root, and releases it. The ROOT store
  // outlasts this test, so a root left there would be trusted by later chain builds.
  PCCERT_CONTEXT trusted = CertFindCertificateInStore(rootStore, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr);
  ASSERT_TRUE(CertDeleteCertificateFromStore(trusted));
  CertCloseStore(rootStore, 0);
  CertCloseStore(extra, 0);
  for (PCCERT_CONTEXT c : {root, mid, leaf, expired}) CertFreeCertificateContext(c);
}

TEST(CertVerify, CompareCertificates) {
  PCCERT_CONTEXT leaf = Create(Chain().leaf);
  PCCERT_CONTEXT expired = Create(Chain().expired);
  // A second context from the same bytes, so that equality must come from the content and not from
  // the pointer.
  PCCERT_CONTEXT again = Create(Chain().leaf);
  EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, leaf->pCertInfo, again->pCertInfo));
  EXPECT_FALSE(CertCompareCertificate(X509_ASN_ENCODING, leaf->pCertInfo, expired->pCertInfo));
  // Both were issued by the intermediate, so their issuer names match while their subjects differ.
  EXPECT_TRUE(CertCompareCertificateName(X509_ASN_ENCODING, &leaf->pCertInfo->Issuer, &expired->pCertInfo->Issuer));
  EXPECT_FALSE(CertCompareCertificateName(X509_ASN_ENCODING, &leaf->pCertInfo->Subject, &expired->pCertInfo->Subject));
  for (PCCERT_CONTEXT c : {leaf, expired, again}) CertFreeCertificateContext(c);
}
