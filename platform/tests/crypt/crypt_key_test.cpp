/*
 * Exercises key containers through the CryptoAPI calls: creating, reopening, listing and deleting
 * them, signing with their keys, and the errors for wrong requests. Software containers are files
 * under TestRoot(), while a registered in-memory provider plays the part of a token. The last test
 * starts this same program again with CRYPT_TEST_CHILD set; kRunAsChild then does the child's work
 * and exits before main, and the test compares the public key written by the child with its own.
 * Tests that create a software container delete it at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "fixtures.h"
#include "platform/crypt_key.h"
#include "platform/crypt_store.h"
#include "platform/lasterror.h"

using namespace crypt_test;

namespace {

// Collects names until the call fails, then checks that the failure was the normal end of the list
// and not some other error.
std::set<std::string> Containers(HCRYPTPROV prov) {
  std::set<std::string> names;
  char name[256];
  DWORD flags = CRYPT_FIRST;
  for (;;) {
    // Set again on each turn, because the call overwrites it with the length of the name it
    // returned.
    DWORD size = sizeof(name);
    if (!CryptGetProvParam(prov, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &size, flags)) break;
    names.insert(name);
    flags = CRYPT_NEXT;
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  return names;
}

// A token provider double: containers in memory under its own name.
class TokenProvider : public platform_crypt::MemoryKeyProvider {};

}  // namespace

TEST(CryptKey, SoftwareContainersPersistOwnerOnly) {
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(CryptAcquireContextW(&prov, u"persisted", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  HCRYPTPROV twice = 0;
  // CRYPT_NEWKEYSET only creates; it must not open a container that is already there.
  EXPECT_FALSE(CryptAcquireContextW(&twice, u"persisted", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  EXPECT_EQ(GetLastError(), NTE_EXISTS);
  HCRYPTKEY key = 0;
  // The upper 16 bits of the flags carry the key length, so 1024 << 16 asks for 1024 bits; the low
  // bits hold the options.
  ASSERT_TRUE(CryptGenKey(prov, AT_SIGNATURE, (1024u << 16) | CRYPT_EXPORTABLE, &key));
  // The container file: the hex of the name, mode 0600.
  std::string file = TestRoot() + "/crypt/keys/CurrentUser/706572736973746564.key";
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A private RSA key of 1024 bits takes about 600 bytes, so this size shows that the key itself
  // was written.
  EXPECT_GT(st.st_size, 500);
  char name[64];
  DWORD size = sizeof(name);
  ASSERT_TRUE(CryptGetProvParam(prov, PP_CONTAINER, reinterpret_cast<BYTE*>(name), &size, 0));
  EXPECT_STREQ(name, "persisted");
  size = 0;
  ASSERT_TRUE(CryptGetProvParam(prov, PP_NAME, nullptr, &size, 0));
  // With a null buffer only the size is returned. The name comes back as single-byte text, so it
  // is one byte for each character plus the terminator.
  EXPECT_EQ(size, std::u16string(SOFTWARE_PROV_W).size() + 1);
  EXPECT_EQ(Containers(prov).count("persisted"), 1u);
  CryptDestroyKey(key);
  EXPECT_TRUE(CryptReleaseContext(prov, 0));

  // Open again: the key is there; then delete the container.
  ASSERT_TRUE(CryptAcquireContextW(&prov, u"persisted", nullptr, PROV_RSA_FULL, 0));
  // The handles from before were released, so the key has to come from the saved container.
  ASSERT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
  // Zeroed first, so that a call which wrote nothing would be noticed below.
  BYTE random[32] = {0};
  ASSERT_TRUE(CryptGenRandom(prov, sizeof(random), random));
  EXPECT_NE(std::string(reinterpret_cast<char*>(random), 32), std::string(32, '\0'));
  CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);
  HCRYPTPROV unused = 0;
  // Deleting yields no handle: unused stays 0 and there is nothing to release.
  ASSERT_TRUE(CryptAcquireContextW(&unused, u"persisted", nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
  EXPECT_EQ(unused, 0u);
  EXPECT_NE(stat(file.c_str(), &st), 0);
  EXPECT_FALSE(CryptAcquireContextW(&prov, u"persisted", nullptr, PROV_RSA_FULL, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
  EXPECT_FALSE(CryptGenRandom(0x99, sizeof(random), random));
  EXPECT_EQ(GetLastError(), NTE_BAD_UID);
}

TEST(CryptKey, AcquireContextFailures) {
  HCRYPTPROV prov = 0;
  // Each row is a request that must fail, with the error it must give. prov has to stay 0
  // throughout, so that a failure never looks like a usable handle.
  struct Row {
    const char* name;
    const char16_t* provider;
    DWORD type;
    DWORD flags;
    DWORD error;
  } rows[] = {
      {"unknown provider", u"No Such Provider", PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, NTE_KEYSET_NOT_DEF},
      {"no type", nullptr, 0, CRYPT_VERIFYCONTEXT, NTE_BAD_PROV_TYPE},
      {"bad flags", nullptr, PROV_RSA_FULL, 0x100, NTE_BAD_FLAGS},
      {"missing container", nullptr, PROV_RSA_FULL, 0, NTE_BAD_KEYSET},
  };
  for (const Row& row : rows) {
    EXPECT_FALSE(CryptAcquireContextW(&prov, u"absent-container", row.provider, row.type, row.flags)) << row.name;
    EXPECT_EQ(GetLastError(), row.error) << row.name;
    EXPECT_EQ(prov, 0u) << row.name;
  }
  // A context opened for verification has no container, so hashing works while fetching a key or
  // signing fails.
  ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  HCRYPTKEY key = 0;
  EXPECT_FALSE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
  EXPECT_EQ(GetLastError(), NTE_NO_KEY);
  HCRYPTHASH hash = 0;
  EXPECT_FALSE(CryptCreateHash(prov, 0x1234, 0, 0, &hash));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
  ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash));
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("abc"), 3, 0));
  DWORD size = 0;
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &size, 0));
  EXPECT_EQ(size, 32u);
  BYTE value[32];
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0));
  unsigned char expected[32];
  // OpenSSL computes the same digest independently for comparison.
  EVP_Digest("abc", 3, expected, nullptr, EVP_sha256(), nullptr);
  EXPECT_EQ(0, std::memcmp(value, expected, 32));
  DWORD sigSize = 0;
  // This only asks for the signature size, yet it must already fail because there is no key to
  // sign with.
  EXPECT_FALSE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, nullptr, &sigSize));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
  CryptDestroyHash(hash);
  EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

TEST(CryptKey, RegisteredProviderServesCertificateKeys) {
  // The test keeps its own reference to the provider, so it can fill containers and list them
  // without going through the API.
  auto token = std::make_shared<TokenProvider>();
  platform_crypt::RegisterKeyProvider(u"Token Test Provider", PROV_RSA_FULL, token);
  EVP_PKEY* key = NewRsaKey(1024);
  EVP_PKEY* other = NewRsaKey(1024);
  std::shared_ptr<platform_crypt::KeyContainer> container;
  ASSERT_EQ(token->Open(u"token-1", true, &container), 0u);
  // The last argument marks the key as not exportable, which the PRIVATEKEYBLOB export below
  // relies on.
  container->SetKey(AT_SIGNATURE, key, false);
  std::shared_ptr<platform_crypt::KeyContainer> empty;
  ASSERT_EQ(token->Open(u"token-empty", true, &empty), 0u);

  HCRYPTPROV prov = 0;
  // The name differs in case and the type is wrong. The error is about the type, which shows that
  // the name was found regardless of case.
  EXPECT_FALSE(CryptAcquireContextW(&prov, nullptr, u"token test provider", PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(GetLastError(), NTE_PROV_TYPE_NO_MATCH);
  ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, u"Token Test Provider", PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(Containers(prov), (std::set<std::string>{"token-1", "token-empty"}));
  CryptReleaseContext(prov, 0);
  ASSERT_TRUE(CryptAcquireContextW(&prov, u"token-empty", u"Token Test Provider", PROV_RSA_FULL, CRYPT_DELETEKEYSET));
  // The delete must reach the registered provider itself, leaving token-1 as its one container.
  EXPECT_EQ(token->List().size(), 1u);

  // A certificate whose key-provider property names the token's container.
  CertParams wanted;
  wanted.subject.parts = {{"CN", "Token Cert"}};
  X509* x509 = MakeCert(wanted, key);
  Bytes der = Der(x509);
  PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  HCRYPTPROV certProv = 0;
  DWORD keySpec = 0;
  // Without the key provider property nothing links the certificate to a container.
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &certProv, &keySpec, nullptr));
  EXPECT_EQ(GetLastError(), CRYPT_E_NO_KEY_PROPERTY);
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = const_cast<LPWSTR>(u"token-1");
  info.pwszProvName = const_cast<LPWSTR>(u"Token Test Provider");
  info.dwProvType = PROV_RSA_FULL;
  info.dwKeySpec = AT_SIGNATURE;
  ASSERT_TRUE(CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
  // The compare flag has the container's public key checked against the one in the certificate
  // before the handle is returned. The caller owns that handle and releases it below.
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr, &certProv, &keySpec,
                                                nullptr));
  EXPECT_EQ(keySpec, static_cast<DWORD>(AT_SIGNATURE));
  HCRYPTKEY userKey = 0;
  ASSERT_TRUE(CryptGetUserKey(certProv, AT_SIGNATURE, &userKey));
  // Ample room, so that the failure can only come from the key being closed to export and not from
  // a short buffer.
  DWORD size = 4096;
  std::vector<BYTE> blob(size);
  EXPECT_FALSE(CryptExportKey(userKey, 0, PRIVATEKEYBLOB, 0, blob.data(), &size));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY_STATE);
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(certProv, CALG_SHA1, 0, 0, &hash));
  CryptHashData(hash, reinterpret_cast<const BYTE*>("x"), 1, 0);
  // An RSA signature is as long as the modulus: 1024 / 8 = 128 bytes.
  BYTE signature[128];
  DWORD sigSize = sizeof(signature);
  ASSERT_TRUE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, signature, &sigSize));
  HCRYPTKEY pub = 0;
  // The verifying key is taken from the certificate and not from the container, so success proves
  // that the two belong together.
  ASSERT_TRUE(CryptImportPublicKeyInfo(certProv, X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo, &pub));
  EXPECT_TRUE(CryptVerifySignatureW(hash, signature, sigSize, pub, nullptr, 0));
  CryptDestroyKey(pub);
  CryptDestroyHash(hash);
  CryptDestroyKey(userKey);
  CryptReleaseContext(certProv, 0);

  // The container holds another key than the certificate's.
  container->SetKey(AT_SIGNATURE, other, false);
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr, &certProv, &keySpec,
                                                 nullptr));
  EXPECT_EQ(GetLastError(), NTE_BAD_PUBLIC_KEY);
  platform_crypt::UnregisterKeyProvider(u"Token Test Provider");
  // The property still names the provider, but it is no longer registered, so the lookup fails
  // before any key is compared.
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &certProv, &keySpec, nullptr));
  EXPECT_EQ(GetLastError(), NTE_KEYSET_NOT_DEF);
  CertFreeCertificateContext(cert);
  X509_free(x509);
  EVP_PKEY_free(key);
  EVP_PKEY_free(other);
}

// A second process of this program (CRYPT_TEST_CHILD set) opens the container the test below made,
// writes its public key where the test reads it, and exits before any test runs.
int OpenPersistedContainerAsChild() {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, u"cross-process", nullptr, PROV_RSA_FULL, 0)) return 1;
  HCRYPTKEY key = 0;
  std::vector<BYTE> blob(4096);
  DWORD size = static_cast<DWORD>(blob.size());
  // The export runs only if the key was found; if not, key stays 0 and the cleanup below skips it.
  bool ok = CryptGetUserKey(prov, AT_KEYEXCHANGE, &key) &&
            CryptExportKey(key, 0, PUBLICKEYBLOB, 0, blob.data(), &size);
  if (ok) {
    // Cut to the size the export reported, so the file holds exactly the blob that the parent
    // compares.
    blob.resize(size);
    ok = WriteFile(TempPath("child-public.blob"), blob);
  }
  if (key) CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);
  return ok ? 0 : 1;
}

// Initialising this constant runs code before main, so the child never reaches the tests.
// std::_Exit ends it without running static destructors; in a normal run the variable is absent
// and start-up goes on.
const bool kRunAsChild = [] {
  if (std::getenv("CRYPT_TEST_CHILD")) std::_Exit(OpenPersistedContainerAsChild());
  return false;
}();

TEST(CryptKey, PersistedContainerOpensInAnotherProcess) {
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(CryptAcquireContextW(&prov, u"cross-process", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  HCRYPTKEY key = 0;
  // The key is not marked exportable, which does not matter here because only its public half is
  // exported.
  ASSERT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, 1024u << 16, &key));
  std::vector<BYTE> blob(4096);
  DWORD size = static_cast<DWORD>(blob.size());
  ASSERT_TRUE(CryptExportKey(key, 0, PUBLICKEYBLOB, 0, blob.data(), &size));
  blob.resize(size);
  // The parent's process id is written into the path because /proc/self, read by a shell, would
  // name the shell. The parent still has the container open at this point, so the child opens it
  // alongside.
  ASSERT_EQ(crypt_test::Run("CRYPT_TEST_CHILD=1 /proc/" + std::to_string(getpid()) +
                            "/exe > /dev/null 2>&1"),
            0);
  EXPECT_EQ(ReadFile(TempPath("child-public.blob")), Bytes(blob.begin(), blob.end()));
  CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);
  ASSERT_TRUE(CryptAcquireContextW(&prov, u"cross-process", nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
}
