/*
 * Exercises certificate stores through the CryptoAPI calls: adding, finding, enumerating, closing
 * and deleting in memory stores, then saving and reopening a named store of the current user.
 * Certs() builds one root and one leaf, shared by the tests, and Create wraps their DER in new
 * contexts that each test must free. The persistence test opens the same store again and again,
 * each step reading what the last one saved, so its order matters and it ends by emptying the
 * store.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "fixtures.h"
#include "platform/crypt_key.h"
#include "platform/crypt_store.h"
#include "platform/lasterror.h"

using namespace crypt_test;

namespace {

// Plain pointers that nothing here frees: the one instance lives until the process ends, and the
// tests only borrow from it.
struct Pair {
  EVP_PKEY* caKey;
  X509* ca;
  EVP_PKEY* leafKey;
  X509* leaf;
};

// The function-local static builds the pair on the first call, so RSA keys are generated once and
// each later call sees the same certificates.
const Pair& Certs() {
  static const Pair pair = [] {
    Pair p;
    p.caKey = NewRsaKey(1024);
    CertParams ca;
    ca.subject.parts = {{"O", "Store Test"}, {"CN", "Store Root"}};
    ca.ca = true;
    ca.serial = {0x10};
    p.ca = MakeCert(ca, p.caKey);
    p.leafKey = NewRsaKey(1024);
    CertParams leaf;
    leaf.subject.parts = {{"O", "Store Test"}, {"CN", "Store Leaf"}};
    // The root leaves issuer unset and signs itself; the leaf names the root here and is signed
    // with the root's key.
    leaf.issuer = p.ca;
    leaf.issuerKey = p.caKey;
    // The value is 128. Its top bit is set, so DER needs the leading zero byte to keep the integer
    // positive; FindTypes uses this to check that serials match by value.
    leaf.serial = {0x00, 0x80};
    p.leaf = MakeCert(leaf, p.leafKey);
    return p;
  }();
  return pair;
}

// The DER buffer is gone when this returns, so callers rely on the context holding its own copy of
// the bytes. The caller frees the context.
PCCERT_CONTEXT Create(X509* x509) {
  Bytes der = Der(x509);
  return CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
}

// Each enumeration call releases the context passed back to it, so running the loop to its null
// end leaves nothing to free. Leaving the loop early would leave one context held.
int Count(HCERTSTORE store) {
  int n = 0;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) ++n;
  return n;
}

// ASSERT_TRUE needs a function returning void, and a failure ends only this helper, not the test
// that called it. The casts are there because the structure's string fields are not const.
void SetProvInfo(PCCERT_CONTEXT cert, const char16_t* container, DWORD keySpec) {
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = const_cast<LPWSTR>(container);
  info.pwszProvName = const_cast<LPWSTR>(u"Token Provider");
  info.dwProvType = PROV_RSA_FULL;
  info.dwKeySpec = keySpec;
  ASSERT_TRUE(CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
}

// Asks for the size first, then for the data. The strings lie in the same buffer as the structure
// that points to them, so the name is copied into the result before the buffer goes. A context
// without the property gives an empty string.
std::u16string ContainerOf(PCCERT_CONTEXT cert) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) return u"";
  // Eight-byte elements align the buffer for the pointers in the structure; the size is rounded
  // up, so 20 bytes take (20 + 7) / 8 = 3 elements.
  std::vector<uint64_t> buffer((size + 7) / 8);
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) return u"";
  return reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data())->pwszContainerName;
}

}  // namespace

TEST(CertStore, MemoryStoreAddDispositions) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  ASSERT_NE(store, nullptr);
  PCCERT_CONTEXT leaf = Create(Certs().leaf);
  SetProvInfo(leaf, u"first", AT_KEYEXCHANGE);
  PCCERT_CONTEXT added = nullptr;
  ASSERT_TRUE(CertAddCertificateContextToStore(store, leaf, CERT_STORE_ADD_NEW, &added));
  EXPECT_NE(added, leaf);  // a copy in the store
  EXPECT_EQ(added->hCertStore, store);
  EXPECT_EQ(ContainerOf(added), u"first");  // properties are copied
  PCCERT_CONTEXT existing = nullptr;
  // ADD_NEW refuses the duplicate but still hands back the stored context. That is a second
  // reference to the same pointer as added, so it is freed separately.
  EXPECT_FALSE(CertAddCertificateContextToStore(store, leaf, CERT_STORE_ADD_NEW, &existing));
  EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
  EXPECT_EQ(existing, added);
  CertFreeCertificateContext(existing);

  SetProvInfo(leaf, u"second", AT_SIGNATURE);
  // The same certificate now carries another container name, so the entry count stays at one while
  // the stored property must change.
  ASSERT_TRUE(CertAddCertificateContextToStore(store, leaf, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  EXPECT_EQ(Count(store), 1);
  PCCERT_CONTEXT current = CertEnumCertificatesInStore(store, nullptr);
  EXPECT_EQ(ContainerOf(current), u"second");
  CertFreeCertificateContext(current);
  EXPECT_EQ(ContainerOf(added), u"first");  // the replaced context stays valid for its holder
  CertFreeCertificateContext(added);

  // ADD_ALWAYS skips the duplicate check, so the store now holds the same certificate twice.
  ASSERT_TRUE(CertAddCertificateContextToStore(store, leaf, CERT_STORE_ADD_ALWAYS, nullptr));
  EXPECT_EQ(Count(store), 2);
  EXPECT_FALSE(CertAddCertificateContextToStore(store, leaf, 99, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
  CertFreeCertificateContext(leaf);
  // With the check flag, closing succeeds only when no context from the store is still held, so
  // this also proves that the frees above balance.
  EXPECT_TRUE(CertCloseStore(store, CERT_CLOSE_STORE_CHECK_FLAG));
}

TEST(CertStore, FindTypes) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  PCCERT_CONTEXT ca = Create(Certs().ca);
  PCCERT_CONTEXT leaf = Create(Certs().leaf);
  CertAddCertificateContextToStore(store, ca, CERT_STORE_ADD_NEW, nullptr);
  CertAddCertificateContextToStore(store, leaf, CERT_STORE_ADD_NEW, nullptr);
  SetProvInfo(leaf, u"c", AT_SIGNATURE);  // only the outside context
  BYTE sha1[20];
  DWORD size = sizeof(sha1);
  ASSERT_TRUE(CertGetCertificateContextProperty(leaf, CERT_SHA1_HASH_PROP_ID, sha1, &size));
  CRYPT_HASH_BLOB hash{20, sha1};
  // Only the issuer and the serial number are filled in, because CERT_FIND_SUBJECT_CERT identifies
  // a certificate by those two fields.
  CERT_INFO id{};
  id.Issuer = leaf->pCertInfo->Issuer;
  BYTE serial[] = {0x80};  // leading zero byte left out: same integer
  id.SerialNumber = {1, serial};
  DWORD property = CERT_SHA1_HASH_PROP_ID;
  // The type of para depends on the find type. A null expected means no hit; otherwise expected is
  // the first hit and matches the number of hits in the whole store. Both issuer rows expect ca
  // first because it was added before the leaf.
  struct Row {
    const char* name;
    DWORD type;
    const void* para;
    PCCERT_CONTEXT expected;
    int matches;
  } rows[] = {
      {"sha1", CERT_FIND_SHA1_HASH, &hash, leaf, 1},
      {"subject name", CERT_FIND_SUBJECT_NAME, &leaf->pCertInfo->Subject, leaf, 1},
      {"issuer name", CERT_FIND_ISSUER_NAME, &leaf->pCertInfo->Issuer, ca, 2},  // the root is self-issued
      {"subject text", CERT_FIND_SUBJECT_STR_W, u"store LEAF", leaf, 1},
      {"issuer text", CERT_FIND_ISSUER_STR_W, u"Store Root", ca, 2},
      {"existing", CERT_FIND_EXISTING, leaf, leaf, 1},
      {"issuer and serial", CERT_FIND_SUBJECT_CERT, &id, leaf, 1},
      {"issuer of", CERT_FIND_ISSUER_OF, leaf, ca, 1},
      {"public key", CERT_FIND_PUBLIC_KEY, &leaf->pCertInfo->SubjectPublicKeyInfo, leaf, 1},
      {"property", CERT_FIND_PROPERTY, &property, nullptr, 0},
      {"missing text", CERT_FIND_SUBJECT_STR_W, u"nobody", nullptr, 0},
  };
  for (const Row& row : rows) {
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, row.type, row.para, nullptr);
    if (row.expected) {
      ASSERT_NE(found, nullptr) << row.name;
      // The store holds its own copies, so the encodings are compared rather than the pointers.
      EXPECT_EQ(found->cbCertEncoded, row.expected->cbCertEncoded) << row.name;
      EXPECT_EQ(0, std::memcmp(found->pbCertEncoded, row.expected->pbCertEncoded, found->cbCertEncoded)) << row.name;
      int count = 1;
      // Passing found back releases it and resumes the search after it, so the loop ends with
      // nothing left to free.
      while ((found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, row.type, row.para, found)) != nullptr) {
        ++count;
      }
      EXPECT_EQ(count, row.matches) << row.name;
    } else {
      EXPECT_EQ(found, nullptr) << row.name;
    }
    // On both paths the last search returned null, so the error must say that the matches ran out.
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND) << row.name;
  }
  // An unknown find type must be told apart from a search without hits, by its error code.
  EXPECT_EQ(CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, 0x7FFF0000, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
  CertFreeCertificateContext(ca);
  CertFreeCertificateContext(leaf);
  CertCloseStore(store, 0);
}

TEST(CertStore, ContextsOutliveClosedStoreAndDeletion) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  PCCERT_CONTEXT ca = Create(Certs().ca);
  PCCERT_CONTEXT leaf = Create(Certs().leaf);
  CertAddCertificateContextToStore(store, ca, CERT_STORE_ADD_NEW, nullptr);
  CertAddCertificateContextToStore(store, leaf, CERT_STORE_ADD_NEW, nullptr);
  // The outside contexts go early so that first is the one context still held when the store is
  // closed.
  CertFreeCertificateContext(ca);
  CertFreeCertificateContext(leaf);
  PCCERT_CONTEXT first = CertEnumCertificatesInStore(store, nullptr);
  ASSERT_NE(first, nullptr);
  // Delete the first while enumerating: duplicate it first, as CryptoAPI requires.
  ASSERT_TRUE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(first)));
  // The delete released the duplicate's reference; first keeps its own and stays readable.
  EXPECT_EQ(Count(store), 1);
  // The false result only reports that a context is still held. The store is closed all the same,
  // so there is no second close.
  EXPECT_FALSE(CertCloseStore(store, CERT_CLOSE_STORE_CHECK_FLAG));
  EXPECT_EQ(GetLastError(), CRYPT_E_PENDING_CLOSE);
  EXPECT_GT(first->cbCertEncoded, 0u);
  // Versions count from zero, so 2 means X.509 v3.
  EXPECT_EQ(first->pCertInfo->dwVersion, 2u);
  EXPECT_TRUE(CertFreeCertificateContext(first));
  EXPECT_FALSE(CertCloseStore(reinterpret_cast<HCERTSTORE>(0x1234), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(CertEnumCertificatesInStore(reinterpret_cast<HCERTSTORE>(0x1234), nullptr), nullptr);
}

TEST(CertStore, SystemStoresPersistUnderTheConfigurationRoot) {
  HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_NO_CRYPT_RELEASE_FLAG, u"MY");
  ASSERT_NE(my, nullptr);
  PCCERT_CONTEXT leaf = Create(Certs().leaf);
  SetProvInfo(leaf, u"token-container", AT_SIGNATURE);
  ASSERT_TRUE(CertAddCertificateContextToStore(my, leaf, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  CertFreeCertificateContext(leaf);
  EXPECT_TRUE(CertCloseStore(my, CERT_CLOSE_STORE_FORCE_FLAG));

  std::string folder = TestRoot() + "/crypt/stores/CurrentUser/MY";
  struct stat st;
  EXPECT_EQ(stat(folder.c_str(), &st), 0);

  // The lower-case name must reach the folder saved as MY, even on a file system that tells case
  // apart.
  HCERTSTORE again = CertOpenSystemStoreW(0, u"my");
  ASSERT_NE(again, nullptr);
  PCCERT_CONTEXT found = CertFindCertificateInStore(again, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W,
                                                    u"Store Leaf", nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(ContainerOf(found), u"token-container");
  DWORD keySpec = 0, size = sizeof(keySpec);
  // The key spec was never set as a property of its own; it has to come from dwKeySpec in the key
  // provider information.
  EXPECT_TRUE(CertGetCertificateContextProperty(found, CERT_KEY_SPEC_PROP_ID, &keySpec, &size));
  EXPECT_EQ(keySpec, static_cast<DWORD>(AT_SIGNATURE));
  // A property set on a store context is saved with it.
  std::u16string friendly = u"Friendly";
  // The length is in bytes and includes the terminator: (8 + 1) * 2 = 18.
  CRYPT_DATA_BLOB blob{static_cast<DWORD>((friendly.size() + 1) * 2),
                       reinterpret_cast<BYTE*>(const_cast<char16_t*>(friendly.c_str()))};
  EXPECT_TRUE(CertSetCertificateContextProperty(found, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
  CertFreeCertificateContext(found);
  CertCloseStore(again, 0);

  HCERTSTORE readOnly = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, u"MY");
  ASSERT_NE(readOnly, nullptr);
  found = CertEnumCertificatesInStore(readOnly, nullptr);
  ASSERT_NE(found, nullptr);
  WCHAR name[32];
  // The returned length counts the terminator: eight letters plus one.
  EXPECT_EQ(CertGetNameStringW(found, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, name, 32), 9u);
  EXPECT_EQ(Narrow(name), "Friendly");
  PCCERT_CONTEXT ca = Create(Certs().ca);
  EXPECT_FALSE(CertAddCertificateContextToStore(readOnly, ca, CERT_STORE_ADD_ALWAYS, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_ACCESSDENIED));
  // Deleting releases the context it is given even when it fails, so a duplicate is passed and
  // found can still be freed below.
  EXPECT_FALSE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(found)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_ACCESSDENIED));
  CertFreeCertificateContext(found);
  CertCloseStore(readOnly, 0);

  HCERTSTORE writable = CertOpenSystemStoreW(0, u"MY");
  found = CertEnumCertificatesInStore(writable, nullptr);
  // No duplicate this time: the delete releases found, which is not used again.
  ASSERT_TRUE(CertDeleteCertificateFromStore(found));
  CertCloseStore(writable, 0);
  // Opening the store anew shows that the deletion was saved and not just made in the open handle.
  writable = CertOpenSystemStoreW(0, u"MY");
  EXPECT_EQ(Count(writable), 0);
  CertCloseStore(writable, 0);
  CertFreeCertificateContext(ca);

  // With this flag a store that does not exist is reported instead of created.
  EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG,
                          u"NoSuchStore"),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The store name becomes a folder name, so one that leads out of the stores folder must be
  // refused.
  EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"../escape"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
  EXPECT_EQ(CertOpenStore(reinterpret_cast<LPCSTR>(77), 0, 0, 0, nullptr), nullptr);
}
