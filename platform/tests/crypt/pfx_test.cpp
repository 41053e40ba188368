/*
 * Exercises password-protected key files end to end: recognition, password checks, import into a
 * certificate store, then finding, exporting and signing with the private key that came along.
 * Most tests start from one lazily built key, certificate and file held by a function static, wrap
 * the bytes in a blob and import them. From the store the path runs certificate, provider handle,
 * key handle, hash, and the handles are released in roughly the reverse order. OpenSSL serves as
 * the independent judge, so byte order has to be turned wherever a result crosses between the two.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

#include "fixtures.h"
#include "platform/crypt_key.h"
#include "platform/crypt_store.h"
#include "platform/lasterror.h"

using namespace crypt_test;

namespace {

// What GetLastError has to report when an import fails because of the password, as opposed to
// damaged data.
const DWORD kBadPassword = 0x80070056;

struct PfxCase {
  EVP_PKEY* key;
  X509* cert;
  X509* extra;
  Bytes modern;
};

// Built on the first call and shared by the tests after that, so the key and certificates belong
// to this function and a test must not free them. Only the certificate of the second pair goes
// into the file, which is why its key is released here.
const PfxCase& Pfx() {
  static const PfxCase pfx = [] {
    PfxCase c;
    c.key = NewRsaKey(1024);
    CertParams wanted;
    wanted.subject.parts = {{"CN", "Pfx Holder"}};
    wanted.keyUsage = 0xA0;
    c.cert = MakeCert(wanted, c.key);
    EVP_PKEY* otherKey = NewRsaKey(1024);
    CertParams other;
    other.subject.parts = {{"CN", "Pfx Extra"}};
    other.serial = {0x55};
    c.extra = MakeCert(other, otherKey);
    EVP_PKEY_free(otherKey);
    c.modern = MakePfx(c.key, c.cert, {c.extra}, "pass word");
    return c;
  }();
  return pfx;
}

// Borrows the bytes without copying them: the container must outlive the blob and must not be
// resized meanwhile. The cast is needed only because the structure has a non-const pointer.
CRYPT_DATA_BLOB Blob(const Bytes& data) { return CRYPT_DATA_BLOB{static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.data())}; }

// Returns the first certificate whose subject contains the text, ignoring case, or null. The
// caller owns the returned context and has to free it.
PCCERT_CONTEXT FindBySubject(HCERTSTORE store, const char16_t* cn) {
  return CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W, cn, nullptr);
}

// Gives the modulus most significant byte first and without leading zeros, the opposite order to a
// key blob. OpenSSL allocates the number because the pointer goes in as null, so it is freed here.
Bytes Modulus(EVP_PKEY* key) {
  BIGNUM* n = nullptr;
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
  Bytes out(static_cast<size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, out.data());
  BN_free(n);
  return out;
}

}  // namespace

TEST(Pfx, RecognitionAndPasswordChecks) {
  CRYPT_DATA_BLOB blob = Blob(Pfx().modern);
  EXPECT_TRUE(PFXIsPFXBlob(&blob));
  EXPECT_TRUE(PFXVerifyPassword(&blob, u"pass word", 0));
  EXPECT_FALSE(PFXVerifyPassword(&blob, u"wrong", 0));
  EXPECT_FALSE(PFXVerifyPassword(&blob, nullptr, 0));
  // Cleared first, so the code checked below can only come from the failed import.
  SetLastError(0);
  EXPECT_EQ(PFXImportCertStore(&blob, u"wrong", CRYPT_EXPORTABLE), nullptr);
  EXPECT_EQ(GetLastError(), kBadPassword);

  // Ten bytes are cut from the end, so the outer length promises more data than there is. That
  // must give the end-of-data error, not the bad-tag one.
  Bytes truncated(Pfx().modern.begin(), Pfx().modern.begin() + static_cast<long>(Pfx().modern.size() - 10));
  Bytes certDer = Der(Pfx().cert);
  Bytes noise{0x04, 0x01, 0x00};
  // Each row pairs an input with the import error it must give. The certificate is valid DER, but
  // it opens with a nested sequence where a PFX has its version number, so it fails on the tag and
  // not on the length.
  struct Row {
    const char* name;
    Bytes data;
    DWORD error;
  } rows[] = {{"truncated", truncated, CRYPT_E_ASN1_EOD},
              {"certificate", certDer, CRYPT_E_ASN1_BADTAG},
              {"noise", noise, CRYPT_E_ASN1_BADTAG}};
  for (const Row& row : rows) {
    CRYPT_DATA_BLOB bad = Blob(row.data);
    EXPECT_FALSE(PFXIsPFXBlob(&bad)) << row.name;
    EXPECT_FALSE(PFXVerifyPassword(&bad, u"pass word", 0)) << row.name;
    EXPECT_EQ(PFXImportCertStore(&bad, u"pass word", 0), nullptr) << row.name;
    // Read straight after the import, since another call in between could replace the code.
    EXPECT_EQ(GetLastError(), row.error) << row.name;
  }
  CRYPT_DATA_BLOB none{0, nullptr};
  EXPECT_FALSE(PFXIsPFXBlob(&none));
  EXPECT_FALSE(PFXIsPFXBlob(nullptr));
}

// A PFX can encode an empty password either as no bytes or as a lone terminator. Callers cannot
// tell which was used, so null and the empty string must both open the file, while a real password
// must not.
TEST(Pfx, EmptyPasswordMatchesNoPassword) {
  Bytes data = MakePfx(Pfx().key, Pfx().cert, {}, "");
  CRYPT_DATA_BLOB blob = Blob(data);
  EXPECT_TRUE(PFXVerifyPassword(&blob, nullptr, 0));
  EXPECT_TRUE(PFXVerifyPassword(&blob, u"", 0));
  EXPECT_FALSE(PFXVerifyPassword(&blob, u"x", 0));
  HCERTSTORE store = PFXImportCertStore(&blob, nullptr, 0);
  ASSERT_NE(store, nullptr);
  PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr);
  ASSERT_NE(cert, nullptr);
  CertFreeCertificateContext(cert);
  CertCloseStore(store, 0);
}

TEST(Pfx, ImportLinksKeyAndExportsPrivateKeyBlob) {
  CRYPT_DATA_BLOB blob = Blob(Pfx().modern);
  HCERTSTORE store = PFXImportCertStore(&blob, u"pass word", CRYPT_EXPORTABLE);
  ASSERT_NE(store, nullptr);
  // Searched in lower case on purpose: the subject is "Pfx Holder", and the match must ignore
  // case.
  PCCERT_CONTEXT holder = FindBySubject(store, u"pfx holder");
  PCCERT_CONTEXT extra = FindBySubject(store, u"Pfx Extra");
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(extra, nullptr);

  // The key-provider link, walked as the certificate wrapper walks it.
  DWORD id = 0;
  // Enumeration starts from id 0, and each id returned is passed back to get the next one, until 0
  // ends the walk.
  bool sawKeyProvInfo = false;
  while ((id = CertEnumCertificateContextProperties(holder, id)) != 0) sawKeyProvInfo |= id == CERT_KEY_PROV_INFO_PROP_ID;
  EXPECT_TRUE(sawKeyProvInfo);
  DWORD size = 0;
  ASSERT_TRUE(CertGetCertificateContextProperty(holder, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  // One byte short of the reported size: the call must fail and still write the full size back, so
  // that a caller can allocate again and retry.
  std::vector<BYTE> small(size - 1);
  DWORD shortSize = size - 1;
  EXPECT_FALSE(CertGetCertificateContextProperty(holder, CERT_KEY_PROV_INFO_PROP_ID, small.data(), &shortSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(shortSize, size);
  // The structure holds pointers and is read in place, so the buffer is made of 8-byte words for
  // alignment. The size is rounded up: 100 bytes would take 13 words.
  std::vector<uint64_t> buffer((size + 7) / 8);
  ASSERT_TRUE(CertGetCertificateContextProperty(holder, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
  auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data());
  ASSERT_NE(info->pwszContainerName, nullptr);
  EXPECT_GT(std::u16string(info->pwszContainerName).size(), 10u);
  EXPECT_EQ(std::u16string(info->pwszProvName), SOFTWARE_PROV_W);
  EXPECT_EQ(info->dwKeySpec, static_cast<DWORD>(AT_KEYEXCHANGE));
  // The extra certificate came without a key, so it must carry no provider link at all.
  size = 0;
  EXPECT_FALSE(CertGetCertificateContextProperty(extra, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);

  // Private key: acquire, export as PRIVATEKEYBLOB.
  HCRYPTPROV prov = 0;
  DWORD keySpec = 0;
  BOOL callerFree = FALSE;
  // The compare flag has the key checked against the certificate's public key. Without the cache
  // flag the handle belongs to the caller, hence the TRUE expected below and the release at the
  // end.
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(holder, CRYPT_ACQUIRE_SILENT_FLAG | CRYPT_ACQUIRE_COMPARE_KEY_FLAG,
                                                nullptr, &prov, &keySpec, &callerFree));
  EXPECT_EQ(keySpec, static_cast<DWORD>(AT_KEYEXCHANGE));
  EXPECT_TRUE(callerFree);
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptGetUserKey(prov, keySpec, &key));
  // Starts as nonzero so that the check for 0 proves the failed call cleared it.
  HCRYPTKEY missing = 1;
  EXPECT_FALSE(CryptGetUserKey(prov, AT_SIGNATURE, &missing));
  EXPECT_EQ(GetLastError(), NTE_NO_KEY);
  EXPECT_EQ(missing, 0u);
  DWORD blobSize = 0;
  ASSERT_TRUE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &blobSize));
  // 20 bytes of headers, then the modulus (128), five half-length values (5 * 64 = 320) and the
  // private exponent (128): 20 + 576 = 596 for a 1024-bit key.
  EXPECT_EQ(blobSize, 20u + 9 * 1024 / 16);
  std::vector<BYTE> keyBlob(4096);
  DWORD length = 10;
  EXPECT_FALSE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, keyBlob.data(), &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  // Set again because the length is both input and output, and the failed call may have changed
  // it. After the next call it holds the bytes written, which the import and the comparison below
  // rely on.
  length = 4096;
  ASSERT_TRUE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, keyBlob.data(), &length));
  EXPECT_EQ(keyBlob[0], PRIVATEKEYBLOB);
  EXPECT_EQ(keyBlob[1], 2);
  // The 8-byte blob header is followed by the magic at offset 8, the bit length at 12 and the
  // public exponent at 16, so the modulus starts at 20. It is stored least significant byte first
  // and has to be reversed before comparing.
  DWORD bitLength = 0;
  std::memcpy(&bitLength, keyBlob.data() + 12, 4);
  EXPECT_EQ(bitLength, 1024u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(keyBlob.data()) + 8, 4), "RSA2");
  Bytes modulus(keyBlob.begin() + 20, keyBlob.begin() + 20 + 128);
  std::reverse(modulus.begin(), modulus.end());
  EXPECT_EQ(modulus, Modulus(Pfx().key));

  // The blob imports into a container and exports again unchanged.
  HCRYPTPROV verify = 0;
  // The container is created under a fixed name, and the delete call further down removes it so
  // that the name is free for the next run.
  ASSERT_TRUE(CryptAcquireContextW(&verify, u"pfx-blob-import", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  HCRYPTKEY imported = 0;
  ASSERT_TRUE(CryptImportKey(verify, keyBlob.data(), length, 0, CRYPT_EXPORTABLE, &imported));
  std::vector<BYTE> again(4096);
  DWORD againLength = 4096;
  ASSERT_TRUE(CryptExportKey(imported, 0, PRIVATEKEYBLOB, 0, again.data(), &againLength));
  EXPECT_EQ(againLength, length);
  EXPECT_EQ(0, std::memcmp(again.data(), keyBlob.data(), length));
  // Type and version are right but everything after them is zero, so the import has to look past
  // the first bytes to refuse it.
  BYTE junk[40] = {PRIVATEKEYBLOB, 2};
  EXPECT_FALSE(CryptImportKey(verify, junk, sizeof(junk), 0, 0, &imported));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  CryptDestroyKey(imported);
  CryptReleaseContext(verify, 0);
  HCRYPTPROV gone = 0;
  EXPECT_TRUE(CryptAcquireContextW(&gone, u"pfx-blob-import", nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));

  // SHA-1 signature: size query, then the value, least significant byte first.
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash));
  // The array includes the terminating zero, so the calls pass sizeof(data) - 1, which is 11
  // bytes.
  const BYTE data[] = "signed text";
  ASSERT_TRUE(CryptHashData(hash, data, sizeof(data) - 1, 0));
  DWORD sigLength = 0;
  // The size query and the short-buffer failure must leave the hash usable, since the real
  // signature is then made from the same handle. 128 bytes is 1024 / 8.
  ASSERT_TRUE(CryptSignHashW(hash, keySpec, nullptr, 0, nullptr, &sigLength));
  EXPECT_EQ(sigLength, 128u);
  std::vector<BYTE> signature(sigLength);
  DWORD tooShort = 64;
  EXPECT_FALSE(CryptSignHashW(hash, keySpec, nullptr, 0, signature.data(), &tooShort));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  ASSERT_TRUE(CryptSignHashW(hash, keySpec, nullptr, 0, signature.data(), &sigLength));
  // OpenSSL expects the most significant byte first.
  std::reverse(signature.begin(), signature.end());
  // The digest is computed again outside the tested calls, because EVP_PKEY_verify takes a digest
  // and not the message.
  unsigned char digest[20];
  EVP_Digest(data, sizeof(data) - 1, digest, nullptr, EVP_sha1(), nullptr);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(Pfx().key, nullptr);
  EVP_PKEY_verify_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1());
  EXPECT_EQ(EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest, sizeof(digest)), 1);
  EVP_PKEY_CTX_free(ctx);
  // Signing finishes the hash, so adding even one more byte must be refused.
  EXPECT_FALSE(CryptHashData(hash, data, 1, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
  EXPECT_TRUE(CryptDestroyHash(hash));
  EXPECT_FALSE(CryptDestroyHash(hash));
  EXPECT_TRUE(CryptDestroyKey(key));
  EXPECT_TRUE(CryptReleaseContext(prov, 0));
  // A handle that was already released must be reported as invalid, not accepted a second time.
  EXPECT_FALSE(CryptReleaseContext(prov, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_UID);

  CertFreeCertificateContext(holder);
  CertFreeCertificateContext(extra);
  CertCloseStore(store, 0);
}

// Without the exportable flag the private part must be refused, while the public part of the same
// key can still be exported.
TEST(Pfx, KeysImportedWithoutExportableFlagStayInside) {
  CRYPT_DATA_BLOB blob = Blob(Pfx().modern);
  HCERTSTORE store = PFXImportCertStore(&blob, u"pass word", 0);
  PCCERT_CONTEXT holder = FindBySubject(store, u"Pfx Holder");
  HCRYPTPROV prov = 0;
  DWORD keySpec = 0;
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(holder, 0, nullptr, &prov, &keySpec, nullptr));
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptGetUserKey(prov, keySpec, &key));
  DWORD length = 4096;
  std::vector<BYTE> out(length);
  EXPECT_FALSE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, out.data(), &length));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY_STATE);
  length = 4096;
  EXPECT_TRUE(CryptExportKey(key, 0, PUBLICKEYBLOB, 0, out.data(), &length));
  CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);
  // The cached handle: the same one twice, not for the caller to release.
  HCRYPTPROV cached = 0, again = 0;
  // Starts as TRUE so that the FALSE below shows the call wrote it.
  BOOL callerFree = TRUE;
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(holder, CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &cached, &keySpec, &callerFree));
  EXPECT_FALSE(callerFree);
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(holder, CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &again, &keySpec, &callerFree));
  EXPECT_EQ(again, cached);
  EXPECT_EQ(keySpec, static_cast<DWORD>(AT_KEYEXCHANGE));
  CertFreeCertificateContext(holder);
  CertCloseStore(store, 0);
  EXPECT_FALSE(CryptReleaseContext(cached, 0));  // released with the context
}

TEST(Pfx, LegacyRc2FortyFileImports) {
  Bytes legacy = MakeLegacyPfx(Pfx().key, Pfx().cert, "legacy-pw");
  CRYPT_DATA_BLOB blob = Blob(legacy);
  EXPECT_TRUE(PFXIsPFXBlob(&blob));
  EXPECT_FALSE(PFXVerifyPassword(&blob, u"nope", 0));
  ASSERT_TRUE(PFXVerifyPassword(&blob, u"legacy-pw", 0));
  HCERTSTORE store = PFXImportCertStore(&blob, u"legacy-pw", CRYPT_EXPORTABLE);
  ASSERT_NE(store, nullptr);
  PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr);
  ASSERT_NE(cert, nullptr);
  Bytes der = Der(Pfx().cert);
  // The stored encoding must equal the original DER byte for byte, not merely describe the same
  // certificate.
  EXPECT_EQ(Bytes(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded), der);
  HCRYPTPROV prov = 0;
  DWORD keySpec = 0;
  EXPECT_TRUE(CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr, &prov, &keySpec, nullptr));
  CryptReleaseContext(prov, 0);
  // Passing the context as the previous one frees it, so there is no separate free here. The null
  // result also shows the file held a single certificate.
  EXPECT_EQ(CertEnumCertificatesInStore(store, cert), nullptr);
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
  CertCloseStore(store, 0);
}

// An SM2 key cannot be put into the RSA private key blob, so that export fails by type although
// the key was imported as exportable. Signing and verifying must still work through the same
// calls, with the key reported as a signature key.
TEST(Pfx, Sm2KeyIsUsableAndReportedAsSm2) {
  EVP_PKEY* key = NewSm2Key();
  CertParams wanted;
  wanted.subject.parts = {{"CN", "Sm2 Holder"}};
  X509* cert = MakeCert(wanted, key);
  Bytes data = MakePfx(key, cert, {}, "pw");
  CRYPT_DATA_BLOB blob = Blob(data);
  HCERTSTORE store = PFXImportCertStore(&blob, u"pw", CRYPT_EXPORTABLE);
  ASSERT_NE(store, nullptr);
  PCCERT_CONTEXT ctx = CertEnumCertificatesInStore(store, nullptr);
  HCRYPTPROV prov = 0;
  DWORD keySpec = 0;
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(ctx, CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr, &prov, &keySpec, nullptr));
  EXPECT_EQ(keySpec, static_cast<DWORD>(AT_SIGNATURE));
  HCRYPTKEY userKey = 0;
  ASSERT_TRUE(CryptGetUserKey(prov, keySpec, &userKey));
  DWORD length = 0;
  EXPECT_FALSE(CryptExportKey(userKey, 0, PRIVATEKEYBLOB, 0, nullptr, &length));
  EXPECT_EQ(GetLastError(), NTE_BAD_TYPE);
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash));
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("abc"), 3, 0));
  DWORD sigLength = 0;
  ASSERT_TRUE(CryptSignHashW(hash, keySpec, nullptr, 0, nullptr, &sigLength));
  // Two 32-byte values side by side, without DER wrapping.
  EXPECT_EQ(sigLength, 64u);
  BYTE signature[64];
  ASSERT_TRUE(CryptSignHashW(hash, keySpec, nullptr, 0, signature, &sigLength));
  HCRYPTKEY pub = 0;
  // The public key is taken from the certificate, so a successful check also ties the private key
  // to it.
  ASSERT_TRUE(CryptImportPublicKeyInfo(prov, X509_ASN_ENCODING, &ctx->pCertInfo->SubjectPublicKeyInfo, &pub));
  EXPECT_TRUE(CryptVerifySignatureW(hash, signature, sigLength, pub, nullptr, 0));
  // A single flipped bit must be enough to make verification fail.
  signature[5] ^= 1;
  EXPECT_FALSE(CryptVerifySignatureW(hash, signature, sigLength, pub, nullptr, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_SIGNATURE);
  CryptDestroyKey(pub);
  CryptDestroyHash(hash);
  CryptDestroyKey(userKey);
  CryptReleaseContext(prov, 0);
  CertFreeCertificateContext(ctx);
  CertCloseStore(store, 0);
  X509_free(cert);
  EVP_PKEY_free(key);
}

TEST(Pfx, NonAsciiPassword) {
  Bytes data = MakePfx(Pfx().key, Pfx().cert, {}, "\xE5\xAF\x86\xE7\xA0\x81");  // UTF-8 of the wide text below
  CRYPT_DATA_BLOB blob = Blob(data);
  EXPECT_TRUE(PFXVerifyPassword(&blob, u"\u5BC6\u7801", 0));
  // Half of the password must fail, which shows that the whole wide text is converted and
  // compared.
  EXPECT_FALSE(PFXVerifyPassword(&blob, u"\u5BC6", 0));
  HCERTSTORE store = PFXImportCertStore(&blob, u"\u5BC6\u7801", 0);
  ASSERT_NE(store, nullptr);
  CertCloseStore(store, 0);
}
