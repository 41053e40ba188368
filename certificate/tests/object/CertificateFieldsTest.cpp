/*
 * Checks what CCertificate reads out of a certificate: names, serial number, validity, key data,
 * hashes, key usage and revocation list locations. Each test generates a certificate with known
 * parameters, loads its DER form and compares the answers with those parameters or with values
 * computed by OpenSSL. The fixture's virtual clock fixes the local time offset, on which the
 * validity texts depend. Text getters keep their result inside the object, and several checks
 * depend on that.
 */
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certificate/object/Certificate.h"
#include "certificate/tests/helpers/CertFixtures.h"
#include "platform/clock.h"

namespace {

using namespace cert_test;

std::string Text(LPCWSTR text) { return Narrow(text); }

CCertificate Load(X509* x509) {
  Bytes der = Der(x509);
  return CCertificate(der.data(), static_cast<DWORD>(der.size()), nullptr);
}

// 2024-03-01 16:30:05 UTC and 2034-12-31 20:00:00 UTC.
constexpr time_t kNotBefore = 1709310605;
// With the offset of eight hours both times pass midnight, so the local text differs in the day as
// well as the hour. This one even changes the year, from 2034-12-31 20:00 to 2035-01-01 04:00.
constexpr time_t kNotAfter = 2051208000;

// One key type with the answers expected for it. The key is made through a function pointer, so
// nothing is generated before the table is walked.
struct KeyRow {
  const char* label;
  Key (*make)();
  DWORD bits;
  const char* algorithm;
  const char* keyOid;
  const char* signatureOid;
  bool namedSignature;  // the platform's OID table names the signature algorithm
};

// KeyRow takes a function without arguments, so these wrappers fix the size or the curve.
Key Rsa1024() { return RsaKey(1024); }
Key Rsa2048() { return RsaKey(2048); }
Key Sm2() { return Sm2Key(); }
Key P256() { return EcKey("prime256v1"); }
// DSA needs two stages: the domain parameters are generated first, then a key from them. Each
// stage has its own context, and the parameters can be freed once the key exists.
Key Dsa() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
  EVP_PKEY* params = nullptr;
  EVP_PKEY_paramgen_init(ctx);
  EVP_PKEY_CTX_set_dsa_paramgen_bits(ctx, 1024);
  EVP_PKEY_paramgen(ctx, &params);
  EVP_PKEY_CTX_free(ctx);
  ctx = EVP_PKEY_CTX_new(params, nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(params);
  return Key(key);
}

// The P-256 row has the same key OID as the SM2 row and expects the same algorithm text, so that
// text does not tell the curves apart. DSA has neither a known algorithm text nor a named
// signature.
const KeyRow kKeys[] = {
    {"rsa1024", Rsa1024, 1024, "RSA", "1.2.840.113549.1.1.1", "1.2.840.113549.1.1.11", true},
    {"rsa2048", Rsa2048, 2048, "RSA", "1.2.840.113549.1.1.1", "1.2.840.113549.1.1.11", true},
    {"sm2", Sm2, 256, "SM2", "1.2.840.10045.2.1", "1.2.156.10197.1.501", true},
    {"p256", P256, 256, "SM2", "1.2.840.10045.2.1", "1.2.840.10045.4.3.2", true},
    {"dsa", Dsa, 1024, "UNKNOWN", "1.2.840.10040.4.1", "2.16.840.1.101.3.4.3.2", false},
};

class CertificateFields : public ::testing::Test {
 protected:
  void SetUp() override {
    // Eight hours east of UTC, whatever the time zone of the machine. Without it the expected
    // texts would depend on where the test runs.
    clock_.clock().SetLocalOffsetSeconds(8 * 3600);
  }
  platform::ScopedVirtualClock clock_;
};

TEST_F(CertificateFields, TableOfGeneratedCertificates) {
  for (const KeyRow& row : kKeys) {
    SCOPED_TRACE(row.label);
    Key key = row.make();
    ASSERT_TRUE(key);
    CertParams wanted;
    wanted.subject = "C=CN,O=Test Org,CN=Zhang San";
    wanted.email = "zhang@example.com";
    wanted.notBeforeAt = kNotBefore;
    wanted.notAfterAt = kNotAfter;
    wanted.serial = {0x01, 0xA2, 0x3F};
    Cert x509 = MakeCert(wanted, key.get());
    CCertificate cert = Load(x509.get());
    ASSERT_EQ(cert.IsLoaded(), 1);

    // X.509 counts versions from zero, so 2 means a version 3 certificate.
    EXPECT_EQ(cert.GetVersion(), 2u);
    EXPECT_EQ(Text(cert.GetSerialNumberHex(0)), "01A23F");
    EXPECT_EQ(Text(cert.GetSerialNumberHex(u':')), "01:A2:3F");
    BYTE serial[16] = {};
    EXPECT_EQ(cert.GetSerialNumber(serial, sizeof(serial)), 3u);
    EXPECT_EQ(Bytes(serial, serial + 3), (Bytes{0x01, 0xA2, 0x3F}));
    // A buffer that is too small receives the low-order end of the number: from 01 A2 3F two bytes
    // of room give A2 3F, and the return value is the count copied.
    EXPECT_EQ(cert.GetSerialNumber(serial, 2), 2u);
    EXPECT_EQ(Bytes(serial, serial + 2), (Bytes{0xA2, 0x3F}));
    EXPECT_EQ(cert.GetSerialNumber(nullptr, 0), 3u);

    EXPECT_EQ(Text(cert.GetSubject(FALSE)), "C=CN, O=Test Org, CN=Zhang San");
    // TRUE turns the order of the name parts around, from country first to common name first.
    EXPECT_EQ(Text(cert.GetSubject(TRUE)), "CN=Zhang San, O=Test Org, C=CN");
    // No issuer was given in the parameters, so the certificate is self-signed and the issuer
    // repeats the subject.
    EXPECT_EQ(Text(cert.GetIssuer(TRUE)), "CN=Zhang San, O=Test Org, C=CN");
    EXPECT_EQ(Text(cert.GetSubjectName()), "Zhang San");
    EXPECT_EQ(Text(cert.GetIssuerName()), "Zhang San");
    EXPECT_EQ(Text(cert.GetSubjectEmail()), "zhang@example.com");

    EXPECT_EQ(Text(cert.GetNotBeforeText()), "2024-03-02 00:30:05");
    EXPECT_EQ(Text(cert.GetNotAfterText()), "2035-01-01 04:00:00");
    SYSTEMTIME after{};
    EXPECT_EQ(cert.GetNotAfter(&after), 1);
    EXPECT_EQ(after.wYear, 2035);
    EXPECT_EQ(after.wHour, 4);

    EXPECT_EQ(cert.GetPublicKeyLength(), row.bits);
    EXPECT_EQ(Text(cert.GetPublicKeyAlgorithm()), row.algorithm);
    // The second identical call checks that the stored text is returned again and not extended or
    // changed.
    EXPECT_EQ(Text(cert.GetPublicKeyAlgorithm()), row.algorithm);
    EXPECT_EQ(Text(cert.GetPublicKeyAlgorithmOid()), row.keyOid);
    EXPECT_EQ(Text(cert.GetSignatureAlgorithmOid()), row.signatureOid);
    EXPECT_EQ(Text(cert.GetSignatureAlgorithmName()).empty(), !row.namedSignature);

    // Public key bytes as the certificate carries them.
    unsigned char* spki = nullptr;
    // i2d_PUBKEY allocates the buffer because spki is null, so it has to be released with
    // OPENSSL_free after the copy.
    int spkiLength = i2d_PUBKEY(key.get(), &spki);
    ASSERT_GT(spkiLength, 0);
    DWORD keySize = cert.GetPublicKey(nullptr, 0);
    Bytes publicKey(keySize);
    EXPECT_EQ(cert.GetPublicKey(publicKey.data(), keySize), keySize);
    Bytes spkiBytes(spki, spki + spkiLength);
    OPENSSL_free(spki);
    ASSERT_GT(keySize, 0u);
    // In the encoded public key structure the key bits come last, so the returned bytes must equal
    // its tail. This holds for every key type without knowing the length of the algorithm part.
    EXPECT_TRUE(std::equal(publicKey.begin(), publicKey.end(), spkiBytes.end() - keySize));
    EXPECT_EQ(Text(cert.GetPublicKeyHex(0)).size(), keySize * 2);
  }
}

TEST_F(CertificateFields, EncodedHashAndBlobs) {
  Key key = RsaKey(1024);
  Cert x509 = MakeCert(CertParams(), key.get());
  CCertificate cert = Load(x509.get());
  Bytes der = Der(x509.get());

  std::string hex = Text(cert.GetEncodedHex(0));
  // A SEQUENCE tag followed by a length given in two bytes, as for any certificate between 256 and
  // 65535 content bytes.
  EXPECT_EQ(hex.substr(0, 4), "3082");
  EXPECT_EQ(hex.size(), der.size() * 2);
  std::string spaced = Text(cert.GetEncodedHex(u' '));
  EXPECT_EQ(spaced.substr(0, 6), "30 82 ");
  // Each byte takes two digits and a separator, except that none follows the last byte: n bytes
  // give 3n - 1 characters.
  EXPECT_EQ(spaced.size(), der.size() * 3 - 1);

  EXPECT_EQ(cert.GetHash(nullptr, 0, CALG_SHA1), 20u);
  EXPECT_EQ(cert.GetHash(nullptr, 0, CALG_MD5), 16u);
  // Without a buffer, SHA-256 gets no size answer, although the call with a buffer below returns
  // all 32 bytes. A caller cannot learn this size by asking first.
  EXPECT_EQ(cert.GetHash(nullptr, 0, CALG_SHA_256), 0u);
  unsigned char expected[EVP_MAX_MD_SIZE];
  unsigned int expectedLength = 0;
  X509_digest(x509.get(), EVP_sha256(), expected, &expectedLength);
  BYTE sha256[64] = {};
  EXPECT_EQ(cert.GetHash(sha256, sizeof(sha256), CALG_SHA_256), 32u);
  EXPECT_EQ(Bytes(sha256, sha256 + 32), Bytes(expected, expected + 32));
  X509_digest(x509.get(), EVP_sha1(), expected, &expectedLength);
  std::string sha1 = Text(cert.GetHashHex(u':', CALG_SHA1));
  EXPECT_EQ(sha1, Narrow(CCertificate::BytesToHex(expected, 20, u':').c_str()));
  // 20 bytes of SHA-1 with separators make 20 * 3 - 1 = 59 characters. The next check requires
  // upper-case digits.
  EXPECT_EQ(sha1.size(), 59u);
  EXPECT_EQ(sha1.find_first_of("abcdef"), std::string::npos);
  // No text for a hash without a size answer: the cache keeps the last one.
  EXPECT_EQ(Text(cert.GetHashHex(0, CALG_SHA_256)), sha1);

  const X509_NAME* subject = X509_get_subject_name(x509.get());
  const unsigned char* subjectDer = nullptr;
  size_t subjectLength = 0;
  // The pointer returned here belongs to the certificate, so it is compared while x509 is alive
  // and not freed.
  X509_NAME_get0_der(const_cast<X509_NAME*>(subject), &subjectDer, &subjectLength);
  Bytes blob(cert.GetSubjectBlob(nullptr, 0));
  cert.GetSubjectBlob(blob.data(), static_cast<DWORD>(blob.size()));
  EXPECT_EQ(blob, Bytes(subjectDer, subjectDer + subjectLength));
  // The certificate is its own issuer, so both encoded names have the same length.
  EXPECT_EQ(cert.GetIssuerBlob(nullptr, 0), subjectLength);
  // RSA parameters are an encoded NULL.
  BYTE params[8] = {};
  EXPECT_EQ(cert.GetPublicKeyParams(params, sizeof(params)), 2u);
  EXPECT_EQ(params[0], 0x05);
}

TEST(CertificateHelpers, HexAndReverse) {
  const BYTE bytes[] = {0x0A, 0xFF, 0x10};
  EXPECT_EQ(CCertificate::BytesToHex(bytes, 3, 0), u"0AFF10");
  EXPECT_EQ(CCertificate::BytesToHex(bytes, 3, u':'), u"0A:FF:10");
  // Null input and a count of zero both give an empty string, so callers need no check of their
  // own.
  EXPECT_EQ(CCertificate::BytesToHex(nullptr, 3, u':'), u"");
  EXPECT_EQ(CCertificate::BytesToHex(bytes, 0, u':'), u"");
  BYTE odd[] = {1, 2, 3, 4, 5};
  // The return value is the number of swaps, not of bytes: five bytes need two, and the middle one
  // stays in place.
  EXPECT_EQ(CCertificate::ReverseBytes(odd, 5), 2u);
  EXPECT_EQ(Bytes(odd, odd + 5), (Bytes{5, 4, 3, 2, 1}));
}

TEST_F(CertificateFields, KeyUsageTable) {
  struct Row {
    int usage;
    WORD value;
    BOOL signature;
    BOOL encryption;
  };
  // The low byte of the value is the first byte of the extension and the high byte its second, so
  // 0x08 | 0x8000 is expected as 0x8008. That row counts neither as signature nor as encryption,
  // and -1 stands for no usage at all.
  const Row rows[] = {
      {0x80 | 0x40, 0x00C0, 1, 0},
      {0x20, 0x0020, 0, 1},
      {0x10, 0x0010, 0, 1},
      {0x08 | 0x8000, 0x8008, 0, 0},
      {-1, 0, 0, 0},
  };
  Key key = Sm2Key();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.usage);
    CertParams wanted;
    wanted.keyUsage = row.usage;
    Cert x509 = MakeCert(wanted, key.get());
    CCertificate cert = Load(x509.get());
    EXPECT_EQ(cert.GetKeyUsage(), row.value);
    EXPECT_EQ(cert.IsSignatureCert(), row.signature);
    EXPECT_EQ(cert.IsEncryptionCert(), row.encryption);
    // The text is empty just for the row without key usage. Every other row must produce some
    // text.
    EXPECT_EQ(std::u16string(cert.GetKeyUsageText()).empty(), row.usage < 0);
  }
  CertParams wanted;
  wanted.keyUsage = 0x80 | 0x40;
  Cert x509 = MakeCert(wanted, key.get());
  CCertificate cert = Load(x509.get());
  EXPECT_NE(Text(cert.GetKeyUsageText()).find("Digital Signature"), std::string::npos) << Text(cert.GetKeyUsageText());
}

TEST_F(CertificateFields, ValidityTextIsFilledOnce) {
  Key key = Sm2Key();
  CertParams wanted;
  wanted.notAfterAt = kNotAfter;
  Cert x509 = MakeCert(wanted, key.get());
  CCertificate cert = Load(x509.get());
  EXPECT_EQ(Text(cert.GetNotAfterText()), "2035-01-01 04:00:00");
  // Moving to UTC after the first call separates stored from computed results. The text stays at
  // 04:00, while GetNotAfter works out the time anew and gives 20.
  clock_.clock().SetLocalOffsetSeconds(0);
  EXPECT_EQ(Text(cert.GetNotAfterText()), "2035-01-01 04:00:00");
  SYSTEMTIME utc{};
  cert.GetNotAfter(&utc);
  EXPECT_EQ(utc.wHour, 20);
}

TEST_F(CertificateFields, CrlDistributionPoints) {
  Key key = Sm2Key();
  CertParams wanted;
  {
    Cert x509 = MakeCert(wanted, key.get());
    CCertificate cert = Load(x509.get());
    // Asked twice, so that an absent extension is still reported as null after the first answer
    // has been stored.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(cert.GetCrlDistPointUrl(), nullptr);
      EXPECT_EQ(cert.GetCrlDistPointName(), nullptr);
    }
  }
  {
    // With two distribution points the last one determines the URL. The name is then an empty
    // string and not null, which sets it apart from a certificate without the extension.
    wanted.distPoints = {{{"URI", "http://crl.example.com/a.crl"}}, {{"URI", "http://crl.example.com/b.crl"}}};
    Cert x509 = MakeCert(wanted, key.get());
    CCertificate cert = Load(x509.get());
    EXPECT_EQ(Text(cert.GetCrlDistPointUrl()), "http://crl.example.com/b.crl");
    ASSERT_NE(cert.GetCrlDistPointName(), nullptr);
    EXPECT_EQ(Text(cert.GetCrlDistPointName()), "");
  }
  {
    // One point with two names: the directory name comes first and supplies the name text, in
    // reversed order. The URL is expected to be empty but not null, although a URI follows.
    wanted.distPoints = {{{"DIR", "C=CN,O=CA,CN=crl1"}, {"URI", "http://crl.example.com/c.crl"}}};
    Cert x509 = MakeCert(wanted, key.get());
    CCertificate cert = Load(x509.get());
    ASSERT_NE(cert.GetCrlDistPointUrl(), nullptr);
    EXPECT_EQ(Text(cert.GetCrlDistPointUrl()), "");
    EXPECT_EQ(Text(cert.GetCrlDistPointName()), "CN=crl1, O=CA, C=CN");
  }
}

}  // namespace
