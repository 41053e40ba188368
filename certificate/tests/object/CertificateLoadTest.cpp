/*
 * Checks how CCertificate takes in a certificate and lets go of it: from DER, Base64 text, PFX,
 * PKCS #7 bundles, files and existing contexts, and through copying, release and deletion. The
 * fixture shares two different certificates, so a test can tell whether an import replaced the
 * held one. After most imports the encoded bytes are read back and compared with OpenSSL's DER
 * form. Some tests also read the platform's debug output, which they clear first so that older
 * lines do not count.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "certificate/base64/Base64Codec.h"
#include "certificate/object/Certificate.h"
#include "certificate/tests/helpers/CertFixtures.h"
#include "platform/debug.h"

namespace {

using namespace cert_test;

// Asks for the size first and then fills a buffer of that size. An object without a certificate
// answers 0 and gives an empty result.
Bytes Encoded(CCertificate& cert) {
  DWORD size = cert.GetEncoded(nullptr, 0);
  Bytes out(size);
  cert.GetEncoded(out.data(), size);
  return out;
}

// Passes the length of the string without its terminating zero, so the import has to manage
// without one.
DWORD ImportText(CCertificate& cert, const std::string& text, LPCWSTR password = nullptr) {
  return cert.Import(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()), password);
}

class CertificateLoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = RsaKey(1024).release();
    other_key_ = RsaKey(1024).release();
    CertParams wanted;
    cert_ = MakeCert(wanted, key_).release();
    // The same parameter object is used again with another subject and serial number, so the two
    // certificates differ in content as well as in key.
    wanted.subject = "C=CN,CN=Other";
    wanted.serial = {0x05};
    other_ = MakeCert(wanted, other_key_).release();
  }
  static void TearDownTestSuite() {
    X509_free(cert_);
    X509_free(other_);
    EVP_PKEY_free(key_);
    EVP_PKEY_free(other_key_);
  }
  static EVP_PKEY* key_;
  static EVP_PKEY* other_key_;
  static X509* cert_;
  static X509* other_;
};
EVP_PKEY* CertificateLoad::key_;
EVP_PKEY* CertificateLoad::other_key_;
X509* CertificateLoad::cert_;
X509* CertificateLoad::other_;

TEST_F(CertificateLoad, ImportDerAndBadArguments) {
  CCertificate cert;
  Bytes der = Der(cert_);
  // States what the binary imports below depend on: a length written in two bytes. The test with a
  // short certificate shows what happens otherwise.
  ASSERT_EQ(der[1], 0x82);
  // Two bytes are too few to tell the form of the input, and this is an argument error, not bad
  // data.
  EXPECT_EQ(cert.Import(der.data(), 2, nullptr), CERTIFICATE_E_BAD_ARGUMENT);
  EXPECT_EQ(cert.Import(nullptr, 100, nullptr), CERTIFICATE_E_BAD_ARGUMENT);
  EXPECT_EQ(cert.IsLoaded(), 0);
  EXPECT_EQ(cert.Import(der.data(), static_cast<DWORD>(der.size()), nullptr), 0u);
  EXPECT_EQ(cert.IsLoaded(), 1);
  EXPECT_EQ(Encoded(cert), der);
  // Bytes of no known form leave the held certificate alone.
  Bytes junk = {0x30, 0x82, 0x00, 0x03, 0x01, 0x02, 0x03};
  // The header 30 82 00 03 correctly announces three bytes, so the input looks like DER from the
  // outside, but its content is no certificate, bundle or PFX.
  EXPECT_EQ(cert.Import(junk.data(), static_cast<DWORD>(junk.size()), nullptr), CERTIFICATE_E_BAD_DATA);
  EXPECT_EQ(Encoded(cert), der);
  EXPECT_EQ(cert.Attach(nullptr), CERTIFICATE_E_BAD_ARGUMENT);
  EXPECT_EQ(Encoded(cert), der);
}

TEST_F(CertificateLoad, ImportBase64TextButNotPem) {
  Bytes der = Der(cert_);
  for (bool lineBreaks : {false, true}) {
    CCertificate cert;
    EXPECT_EQ(ImportText(cert, Base64Body(cert_, lineBreaks)), 0u);
    EXPECT_EQ(Encoded(cert), der);
  }
  // Text ends at the first zero byte.
  CCertificate cert;
  // The length of 8 is needed because the literal starts with a zero byte: one for that byte and
  // seven for the word. Without it the added string would be empty and the case would test
  // nothing.
  std::string text = Base64Body(cert_, false) + std::string("\0garbage", 8);
  EXPECT_EQ(ImportText(cert, text), 0u);
  // The PEM frame is decoded with its letters, which spoils the bytes.
  CCertificate pem;
  EXPECT_EQ(ImportText(pem, Pem(cert_)), CERTIFICATE_E_BAD_DATA);
  EXPECT_EQ(pem.IsLoaded(), 0);
  // Text that decodes to fewer than 3 bytes.
  EXPECT_EQ(ImportText(pem, "QUI="), CERTIFICATE_E_BAD_ARGUMENT);
}

TEST_F(CertificateLoad, ShortDerIsTakenForText) {
  // A small curve and a one-letter subject keep the whole certificate below 256 bytes, which the
  // assertion further down makes sure of.
  Key key = EcKey("prime192v1");
  CertParams wanted;
  wanted.subject = "CN=a";
  wanted.serial = {0x01};
  Cert small = MakeCert(wanted, key.get());
  Bytes der = Der(small.get());
  ASSERT_LT(der.size(), 256u);
  CCertificate cert;
  // Below 256 bytes DER writes the length in fewer than two bytes, so the second byte is not 0x82
  // and the import treats the input as text.
  EXPECT_NE(cert.Import(der.data(), static_cast<DWORD>(der.size()), nullptr), 0u);
  EXPECT_EQ(cert.IsLoaded(), 0);
  // Its Base64 form loads.
  EXPECT_EQ(ImportText(cert, Base64Body(small.get(), true)), 0u);
}

TEST_F(CertificateLoad, PfxPasswordRules) {
  Bytes pfx = MakePfx(key_, cert_, {}, "secret-pw");
  Bytes der = Der(other_);
  CCertificate cert;
  // Another certificate is loaded first, so that a failed import can be seen to leave it in place
  // and a good one to replace it.
  ASSERT_EQ(cert.Import(der.data(), static_cast<DWORD>(der.size()), nullptr), 0u);
  platform::ClearDebugOutput();
  EXPECT_EQ(cert.Import(pfx.data(), static_cast<DWORD>(pfx.size()), u"wrong"), CERTIFICATE_E_BAD_PASSWORD);
  EXPECT_EQ(Encoded(cert), der);
  EXPECT_EQ(cert.Import(pfx.data(), static_cast<DWORD>(pfx.size()), u"secret-pw"), 0u);
  EXPECT_EQ(Encoded(cert), Der(cert_));
  // Trace lines never carry the password.
  bool traced = false;
  for (const std::string& line : platform::DebugOutput()) {
    EXPECT_EQ(line.find("secret-pw"), std::string::npos) << line;
    EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
    // rfind with position 0 tests for a prefix. Finding this line proves that password checks were
    // traced at all, since an empty log would pass the two searches above without showing
    // anything.
    if (line.rfind("Call Before: PFXVerifyPassword(", 0) == 0) traced = true;
  }
  EXPECT_TRUE(traced);

  Bytes open = MakePfx(key_, cert_, {}, "");
  // A PFX made with an empty password has to open with a null password as well as an empty one.
  // The casts give both list elements the same type, which the loop needs.
  for (LPCWSTR password : {static_cast<LPCWSTR>(nullptr), static_cast<LPCWSTR>(u"")}) {
    CCertificate empty;
    EXPECT_EQ(empty.Import(open.data(), static_cast<DWORD>(open.size()), password), 0u);
    EXPECT_EQ(empty.IsLoaded(), 1);
  }
}

TEST_F(CertificateLoad, Pkcs7BundleGivesItsFirstCertificate) {
  // The other certificate is put first, so the result shows that position decides.
  Bytes bundle = MakeBundle({other_, cert_});
  CCertificate cert;
  ASSERT_EQ(cert.Import(bundle.data(), static_cast<DWORD>(bundle.size()), nullptr), 0u);
  EXPECT_EQ(Encoded(cert), Der(other_));
}

TEST_F(CertificateLoad, CopyHoldsTheCertificateButNotThePfxStore) {
  Bytes pfx = MakePfx(key_, cert_, {}, "pw");
  CCertificate original;
  ASSERT_EQ(original.Import(pfx.data(), static_cast<DWORD>(pfx.size()), u"pw"), 0u);
  // sizeof counts the terminating zero, so the message has nine bytes.
  const BYTE message[] = "envelope";
  DWORD size = 0;
  ASSERT_EQ(original.EnvelopeEncrypt(message, sizeof(message), nullptr, &size), 0u);
  Bytes envelope(size);
  // This call updates size to the length written, and the decryptions below use it instead of the
  // size of the buffer.
  ASSERT_EQ(original.EnvelopeEncrypt(message, sizeof(message), envelope.data(), &size), 0u);

  CCertificate copy(original);
  EXPECT_EQ(Encoded(copy), Encoded(original));
  EXPECT_NE(copy.GetContext(), nullptr);
  BYTE plain[64];
  DWORD plainLength = sizeof(plain);
  EXPECT_EQ(original.EnvelopeDecrypt(envelope.data(), size, plain, &plainLength), 0u);
  plainLength = sizeof(plain);
  // The copy shares the certificate but not the store with the private key, so the envelope that
  // the original just opened stays closed to it.
  EXPECT_NE(copy.EnvelopeDecrypt(envelope.data(), size, plain, &plainLength), 0u);

  // The copy outlives the original.
  original.Release();
  EXPECT_EQ(Encoded(copy), Der(cert_));
}

TEST_F(CertificateLoad, LoadFromFileCodes) {
  CCertificate cert;
  EXPECT_EQ(cert.LoadFromFile(nullptr, nullptr), CERTIFICATE_E_BAD_ARGUMENT);
  EXPECT_EQ(cert.LoadFromFile(u"", nullptr), CERTIFICATE_E_BAD_ARGUMENT);
  EXPECT_EQ(cert.LoadFromFile(Wide(TempPath("missing.cer")).c_str(), nullptr), CERTIFICATE_E_FILE_NOT_FOUND);
  WriteFile(TempPath("empty.cer"), Bytes());
  EXPECT_EQ(cert.LoadFromFile(Wide(TempPath("empty.cer")).c_str(), nullptr), CERTIFICATE_E_BAD_DATA);
  // A directory exists but cannot be read as a file, so it gets the general file error and not the
  // code for a missing one.
  EXPECT_EQ(cert.LoadFromFile(Wide(TestRoot()).c_str(), nullptr), CERTIFICATE_E_FILE);
  WriteFile(TempPath("good.cer"), Der(cert_));
  EXPECT_EQ(cert.LoadFromFile(Wide(TempPath("good.cer")).c_str(), nullptr), 0u);
  EXPECT_EQ(Encoded(cert), Der(cert_));
  // Windows form of the same path under the configuration root.
  EXPECT_EQ(cert.LoadFromFile(u"C:\\good.cer", nullptr), 0u);
  // Root can read files whatever their permission bits, so the access check would fail there and
  // is skipped.
  if (geteuid() != 0) {
    WriteFile(TempPath("locked.cer"), Der(cert_));
    chmod(TempPath("locked.cer").c_str(), 0);
    EXPECT_EQ(cert.LoadFromFile(Wide(TempPath("locked.cer")).c_str(), nullptr), CERTIFICATE_E_ACCESS_DENIED);
  }
  WriteFile(TempPath("cert.pfx"), MakePfx(key_, cert_, {}, "pw"));
  // The password error from the PFX import passes through LoadFromFile unchanged and is not turned
  // into a file error.
  EXPECT_EQ(cert.LoadFromFile(Wide(TempPath("cert.pfx")).c_str(), u"bad"), CERTIFICATE_E_BAD_PASSWORD);
  EXPECT_EQ(cert.LoadFromFile(Wide(TempPath("cert.pfx")).c_str(), u"pw"), 0u);
}

TEST_F(CertificateLoad, ReleasedObjectAnswersEmpty) {
  Bytes der = Der(cert_);
  CCertificate cert(der.data(), static_cast<DWORD>(der.size()), nullptr);
  ASSERT_EQ(cert.IsLoaded(), 1);
  // These two calls store texts in the object before the release, so the empty answers below also
  // show that stored texts are dropped.
  cert.GetSubject(FALSE);
  cert.GetSubjectName();
  cert.Release();
  EXPECT_EQ(cert.IsLoaded(), 0);
  EXPECT_EQ(cert.GetContext(), nullptr);
  // After a release every text getter returns an empty string and not null. That includes the
  // distribution point getters, which return null for a loaded certificate without the extension.
  for (LPCWSTR text : {cert.GetEncodedHex(0), cert.GetHashHex(0, CALG_SHA1), cert.GetSerialNumberHex(0),
                       cert.GetSignatureAlgorithmName(), cert.GetSignatureAlgorithmOid(), cert.GetIssuer(0),
                       cert.GetIssuerName(), cert.GetSubject(1), cert.GetSubjectName(), cert.GetSubjectEmail(),
                       cert.GetNotBeforeText(), cert.GetNotAfterText(), cert.GetPublicKeyHex(0),
                       cert.GetPublicKeyAlgorithm(), cert.GetPublicKeyAlgorithmOid(), cert.GetKeyUsageText(),
                       cert.GetCrlDistPointUrl(), cert.GetCrlDistPointName(), cert.GetKeyContainerName(),
                       cert.GetProviderName(), cert.GetBase64()}) {
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"");
  }
  BYTE buffer[8];
  // Sizes, counts and numbers are added up so that one comparison covers them, with and without a
  // buffer.
  EXPECT_EQ(cert.GetEncoded(nullptr, 0) + cert.GetEncoded(buffer, 8) + cert.GetHash(nullptr, 0, CALG_SHA1) +
                cert.GetHash(buffer, 8, CALG_SHA1) + cert.GetVersion() + cert.GetSerialNumber(buffer, 8) +
                cert.GetSignatureAlgorithmParams(nullptr, 0) + cert.GetIssuerBlob(nullptr, 0) +
                cert.GetSubjectBlob(nullptr, 0) + cert.GetPublicKey(nullptr, 0) + cert.GetPublicKeyLength() +
                cert.GetPublicKeyParams(nullptr, 0) + cert.GetKeyUsage() + cert.GetKeySpec(),
            0u);
  SYSTEMTIME untouched{};
  // A marker value, to show that the failed call leaves the caller's structure as it was.
  untouched.wYear = 1999;
  EXPECT_EQ(cert.GetNotBefore(&untouched), 0);
  EXPECT_EQ(untouched.wYear, 1999);
  EXPECT_EQ(cert.IsEncryptionCert() + cert.IsSignatureCert(), 0);
}

TEST_F(CertificateLoad, Base64IsOnePaddedLine) {
  Bytes der = Der(cert_);
  CCertificate cert(der.data(), static_cast<DWORD>(der.size()), nullptr);
  std::u16string text = cert.GetBase64();
  EXPECT_EQ(text.find(u'\r'), std::u16string::npos);
  EXPECT_EQ(text.find(u'\n'), std::u16string::npos);
  // Base64 with padding comes in groups of four characters, so a remainder would mean missing
  // padding.
  EXPECT_EQ(text.size() % 4, 0u);
  CBase64Codec codec;
  DWORD length = 0;
  const BYTE* decoded = codec.Decode(text.c_str(), &length);
  EXPECT_EQ(Bytes(decoded, decoded + length), der);
}

TEST_F(CertificateLoad, AttachIsTraced) {
  Bytes der = Der(cert_);
  PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  ASSERT_NE(context, nullptr);
  char address[32];
  // The trace writes addresses in upper-case hex with at least eight digits, so the expected line
  // has to be built with the same format.
  std::snprintf(address, sizeof(address), "0x%08llX",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(context)));
  CCertificate cert;
  platform::ClearDebugOutput();
  ASSERT_EQ(cert.Attach(context), 0u);
  std::vector<std::string> lines = platform::DebugOutput();
  // One traced call gives exactly two lines, one before and one after it. The second ends with a
  // measured time, so just its start and the label are compared.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string("Call Before: CertDuplicateCertificateContext(1[void*]=") + address + ");");
  EXPECT_EQ(lines[1].rfind("Call After: CertDuplicateCertificateContext(retval[void*]=0x", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find(");, TotalTime is "), std::string::npos);
  // Attach took its own reference by duplicating the context, so the caller still has to free this
  // one, and the object stays usable afterwards.
  CertFreeCertificateContext(context);

  platform::ClearDebugOutput();
  cert.Release();
  lines = platform::DebugOutput();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Call Before: CertFreeCertificateContext(1[void*]=0x", 0), 0u);
  EXPECT_EQ(lines[1].rfind("Call After: CertFreeCertificateContext(retval[INT]=1);, TotalTime is ", 0), 0u);
}

TEST_F(CertificateLoad, InterfaceDeleteAndVectors) {
  Bytes der = Der(cert_);
  // Holding the object through the interface means it is deleted through the base type, which
  // requires a virtual destructor there.
  std::unique_ptr<ICertificate> cert(new CCertificate(der.data(), static_cast<DWORD>(der.size()), nullptr));
  EXPECT_EQ(cert->IsLoaded(), 1);
  cert.reset();

  std::vector<CCertificate> list;
  list.emplace_back(der.data(), static_cast<DWORD>(der.size()), nullptr);
  // Adds a copy of an element of the same vector, during which the storage may move, so the copy
  // must not depend on the old element's place.
  list.push_back(list.front());
  list.emplace_back();
  // Assigns over an object that holds nothing, the case in which there is no earlier certificate
  // to let go.
  list[2] = list[0];
  EXPECT_EQ(Encoded(list[2]), der);
  // Takes the vector by reference and also empties it, so no element is left for a later use.
  DestroyCertificateVector(list);
  EXPECT_TRUE(list.empty());
}

}  // namespace
