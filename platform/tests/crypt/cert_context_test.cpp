/*
 * Checks the certificate context calls against certificates that OpenSSL builds while the tests
 * run. Helpers make a certificate, encode it as DER and pass the bytes to
 * CertCreateCertificateContext; the tests then compare the decoded fields, key lengths, signatures
 * and hashes with known values or with OpenSSL's own answers. One RSA certificate is built on
 * first use and shared by several tests, so they must leave it unchanged. Contexts are released
 * through CertFreeCertificateContext, while the X509 and EVP_PKEY objects made within a test are
 * freed through OpenSSL.
 */
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstring>

#include "fixtures.h"
#include "platform/crypt_object.h"
#include "platform/lasterror.h"

using namespace crypt_test;

namespace {

// Keeps the OpenSSL object beside its encoding, so that a test can ask both sides about the same
// certificate.
struct Cert {
  EVP_PKEY* key;
  X509* x509;
  Bytes der;
};

// The key usage, CRL addresses and email asked for here become the three extensions counted later,
// with key usage first.
Cert MakeRsaCert() {
  CertParams wanted;
  wanted.subject.parts = {{"C", "CN"}, {"O", "Test Org"}, {"CN", "Leaf One"}};
  wanted.keyUsage = 0xC0;
  wanted.crlUrls = {"http://crl.example/one.crl", "http://crl.example/two.crl"};
  wanted.email = "leaf@example.com";
  EVP_PKEY* key = NewRsaKey(1024);
  X509* x509 = MakeCert(wanted, key);
  return Cert{key, x509, Der(x509)};
}

const Cert& RsaCert() {
  // The static local is built once, which saves making an RSA key for each test that uses it. It
  // lives until the process ends, so its pointers stay valid.
  static const Cert cert = MakeRsaCert();
  return cert;
}

PCCERT_CONTEXT Create(const Bytes& der) {
  return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                      static_cast<DWORD>(der.size()));
}

}  // namespace

TEST(CertContext, InfoFilledAsCryptoApiDoes) {
  PCCERT_CONTEXT cert = Create(RsaCert().der);
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(cert->cbCertEncoded, RsaCert().der.size());
  EXPECT_EQ(0, std::memcmp(cert->pbCertEncoded, RsaCert().der.data(), RsaCert().der.size()));
  CERT_INFO* info = cert->pCertInfo;
  EXPECT_EQ(info->dwVersion, static_cast<DWORD>(CERT_V3));
  // Serial 01 A2 3F kept least significant byte first.
  ASSERT_EQ(info->SerialNumber.cbData, 3u);
  EXPECT_EQ(info->SerialNumber.pbData[0], 0x3F);
  // Index 2 is the last of three bytes, so it holds the leading 01 of the serial.
  EXPECT_EQ(info->SerialNumber.pbData[2], 0x01);
  EXPECT_STREQ(info->SignatureAlgorithm.pszObjId, "1.2.840.113549.1.1.11");
  EXPECT_STREQ(info->SubjectPublicKeyInfo.Algorithm.pszObjId, "1.2.840.113549.1.1.1");
  // An ASN.1 NULL is encoded as 05 00, which explains the two bytes and the 0x05 checked next.
  ASSERT_EQ(info->SubjectPublicKeyInfo.Algorithm.Parameters.cbData, 2u);  // NULL
  EXPECT_EQ(info->SubjectPublicKeyInfo.Algorithm.Parameters.pbData[0], 0x05);
  // An RSA public key is a DER SEQUENCE, whose tag is 0x30, and it fills whole bytes, so no bits
  // are unused.
  EXPECT_EQ(info->SubjectPublicKeyInfo.PublicKey.pbData[0], 0x30);
  EXPECT_EQ(info->SubjectPublicKeyInfo.PublicKey.cUnusedBits, 0u);
  // Encoded names are the certificate's own bytes.
  const unsigned char* der = nullptr;
  size_t length = 0;
  X509_NAME_get0_der(X509_get_subject_name(RsaCert().x509), &der, &length);
  ASSERT_EQ(info->Subject.cbData, length);
  EXPECT_EQ(0, std::memcmp(info->Subject.pbData, der, length));
  // The certificate is self-signed, so subject and issuer must compare as equal.
  EXPECT_TRUE(CertCompareCertificateName(X509_ASN_ENCODING, &info->Subject, &info->Issuer));
  // Validity as FILETIME: 100 ns since 1601.
  ULONGLONG before = (static_cast<ULONGLONG>(info->NotBefore.dwHighDateTime) << 32) | info->NotBefore.dwLowDateTime;
  ULONGLONG after = (static_cast<ULONGLONG>(info->NotAfter.dwHighDateTime) << 32) | info->NotAfter.dwLowDateTime;
  // Dividing by 10,000,000 turns 100 ns units into seconds, and subtracting 11644473600 moves the
  // start from 1601 to 1970.
  time_t unixBefore = static_cast<time_t>(before / 10000000ULL - 11644473600ULL);
  // The validity is expected to begin one day before now. The 120 seconds of slack cover the time
  // between making the certificate and checking it.
  EXPECT_NEAR(static_cast<double>(unixBefore), static_cast<double>(time(nullptr) - 86400), 120.0);
  EXPECT_NEAR(static_cast<double>(after - before) / 1e7, 366.0 * 86400, 120.0);
  // Extensions in order.
  ASSERT_EQ(info->cExtension, 3u);
  EXPECT_STREQ(info->rgExtension[0].pszObjId, "2.5.29.15");
  EXPECT_TRUE(info->rgExtension[0].fCritical);
  PCERT_EXTENSION crl = CertFindExtension(szOID_CRL_DIST_POINTS, info->cExtension, info->rgExtension);
  ASSERT_NE(crl, nullptr);
  EXPECT_FALSE(crl->fCritical);
  EXPECT_EQ(CertFindExtension("2.5.29.19", info->cExtension, info->rgExtension), nullptr);
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
  EXPECT_TRUE(CertFreeCertificateContext(cert));
}

// Duplicating returns the same pointer and adds a reference. The first free only drops one of the
// two, so dup stays readable until the second. Null is accepted by both calls: freeing it succeeds
// and duplicating it gives null.
TEST(CertContext, DuplicateSharesAndFreesByReference) {
  PCCERT_CONTEXT cert = Create(RsaCert().der);
  PCCERT_CONTEXT dup = CertDuplicateCertificateContext(cert);
  EXPECT_EQ(dup, cert);
  EXPECT_TRUE(CertFreeCertificateContext(cert));
  EXPECT_EQ(dup->cbCertEncoded, RsaCert().der.size());  // still alive
  EXPECT_TRUE(CertFreeCertificateContext(dup));
  EXPECT_TRUE(CertFreeCertificateContext(nullptr));
  EXPECT_EQ(CertDuplicateCertificateContext(nullptr), nullptr);
}

TEST(CertContext, MalformedInputFailsWithAsn1Error) {
  Bytes der = RsaCert().der;
  // Half of the bytes remain while the outer length still promises all of them, so the decoder
  // runs out of data.
  Bytes truncated(der.begin(), der.begin() + static_cast<long>(der.size() / 2));
  Bytes badTag = der;
  // 0x31 is the tag of a SET where the outer SEQUENCE, 0x30, is required.
  badTag[0] = 0x31;
  Bytes corrupt = der;
  // When both enclosing headers take four bytes, index 8 is the 0xA0 version tag, and flipping its
  // bits gives 0x5F. The lengths stay intact, so the error is about a tag, not missing data.
  corrupt[8] ^= 0xFF;  // inside the TBS header
  // Well-formed DER, a SEQUENCE holding the INTEGER 1, but a certificate needs another SEQUENCE at
  // that place.
  Bytes garbage{0x30, 0x03, 0x02, 0x01, 0x01};
  struct Row {
    const char* name;
    Bytes data;
    DWORD error;
  } rows[] = {
      {"empty", Bytes(), CRYPT_E_ASN1_EOD},
      {"truncated", truncated, CRYPT_E_ASN1_EOD},
      {"bad tag", badTag, CRYPT_E_ASN1_BADTAG},
      {"corrupt", corrupt, CRYPT_E_ASN1_BADTAG},
      {"not a certificate", garbage, CRYPT_E_ASN1_BADTAG},
  };
  for (const Row& row : rows) {
    // Clears the error left by the previous row, which could otherwise satisfy the check below.
    SetLastError(0);
    EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, row.data.data(), static_cast<DWORD>(row.data.size())),
              nullptr)
        << row.name;
    EXPECT_EQ(GetLastError(), row.error) << row.name;
  }
}

// Each row owns a new key and signs its own certificate with it. The SM2 and P-384 rows share one
// key OID, so only the curve in the parameters can tell 256 bits from 384.
TEST(CertContext, KeyLengthsAndAlgorithmsOfRsaSm2AndEc) {
  struct Row {
    const char* name;
    EVP_PKEY* key;
    DWORD bits;
    const char* keyOid;
    const char* sigOid;
  } rows[] = {
      {"rsa", NewRsaKey(1024), 1024, "1.2.840.113549.1.1.1", "1.2.840.113549.1.1.11"},
      {"sm2", NewSm2Key(), 256, "1.2.840.10045.2.1", "1.2.156.10197.1.501"},
      {"p384", NewEcKey("P-384"), 384, "1.2.840.10045.2.1", "1.2.840.10045.4.3.2"},
  };
  for (Row& row : rows) {
    CertParams wanted;
    wanted.subject.parts = {{"CN", row.name}};
    X509* x509 = MakeCert(wanted, row.key);
    PCCERT_CONTEXT cert = Create(Der(x509));
    ASSERT_NE(cert, nullptr) << row.name;
    CERT_PUBLIC_KEY_INFO& pub = cert->pCertInfo->SubjectPublicKeyInfo;
    EXPECT_EQ(CertGetPublicKeyLength(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &pub), row.bits) << row.name;
    EXPECT_STREQ(pub.Algorithm.pszObjId, row.keyOid);
    EXPECT_STREQ(cert->pCertInfo->SignatureAlgorithm.pszObjId, row.sigOid);
    // The flags go in as the checks wanted and come back with the passed ones cleared, so 0 means
    // that the signature verified. The certificate is self-signed and therefore serves as its own
    // issuer.
    DWORD flags = CERT_STORE_SIGNATURE_FLAG;
    EXPECT_TRUE(CertVerifySubjectCertificateContext(cert, cert, &flags)) << row.name;
    EXPECT_EQ(flags, 0u) << row.name;
    CertFreeCertificateContext(cert);
    X509_free(x509);
    EVP_PKEY_free(row.key);
  }
}

TEST(CertContext, Sm2CurveIsNamedAndSm2OidKeyHasLength) {
  EVP_PKEY* key = NewSm2Key();
  CertParams wanted;
  wanted.subject.parts = {{"CN", "sm2"}};
  X509* x509 = MakeCert(wanted, key);
  PCCERT_CONTEXT cert = Create(Der(x509));
  ASSERT_NE(cert, nullptr);
  // A copy of the structure, so the OID and parameters can be changed below without touching the
  // context. Its pointers still lead into the context, which must outlive it.
  CERT_PUBLIC_KEY_INFO pub = cert->pCertInfo->SubjectPublicKeyInfo;
  // Parameters: the SM2 curve OID 1.2.156.10197.1.301.
  const BYTE sm2Curve[] = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
  ASSERT_EQ(pub.Algorithm.Parameters.cbData, sizeof(sm2Curve));
  EXPECT_EQ(0, std::memcmp(pub.Algorithm.Parameters.pbData, sm2Curve, sizeof(sm2Curve)));
  PCCRYPT_OID_INFO curve = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(szOID_SM2_PUBLIC_KEY), 0);
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(Narrow(curve->pwszName), "SM2");
  // The same key named by the SM2 OID itself, with no parameters.
  char sm2Oid[] = szOID_SM2_PUBLIC_KEY;
  // The OID text is in a local array because pszObjId points to non-const characters. With the
  // parameters emptied, the length of 256 must follow from the OID alone.
  pub.Algorithm.pszObjId = sm2Oid;
  pub.Algorithm.Parameters.cbData = 0;
  EXPECT_EQ(CertGetPublicKeyLength(X509_ASN_ENCODING, &pub), 256u);
  CertFreeCertificateContext(cert);
  X509_free(x509);
  EVP_PKEY_free(key);
}

TEST(CertContext, IntendedKeyUsageAndHash) {
  PCCERT_CONTEXT cert = Create(RsaCert().der);
  // Filled with ones so that the 0x00 expected in the second byte proves that the call wrote it.
  BYTE usage[2] = {0xFF, 0xFF};
  EXPECT_TRUE(CertGetIntendedKeyUsage(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, cert->pCertInfo, usage, 2));
  EXPECT_EQ(usage[0], 0xC0);
  EXPECT_EQ(usage[1], 0x00);
  // Hash: size query, short buffer, value.
  DWORD size = 0;
  EXPECT_TRUE(CryptHashCertificate(0, CALG_SHA1, 0, cert->pbCertEncoded, cert->cbCertEncoded, nullptr, &size));
  EXPECT_EQ(size, 20u);
  BYTE hash[32];
  // One byte less than SHA-1 needs: the call must fail and still report the 20 bytes required.
  size = 19;
  EXPECT_FALSE(CryptHashCertificate(0, CALG_SHA1, 0, cert->pbCertEncoded, cert->cbCertEncoded, hash, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(size, 20u);
  // The size is both input and output, so it has to be set to the buffer's capacity again before
  // each call.
  size = sizeof(hash);
  EXPECT_TRUE(CryptHashCertificate(0, CALG_SHA1, 0, cert->pbCertEncoded, cert->cbCertEncoded, hash, &size));
  unsigned char expected[20];
  unsigned int n = 0;
  X509_digest(RsaCert().x509, EVP_sha1(), expected, &n);
  EXPECT_EQ(0, std::memcmp(hash, expected, 20));
  size = sizeof(hash);
  EXPECT_TRUE(CryptHashCertificate(0, CALG_MD5, 0, cert->pbCertEncoded, cert->cbCertEncoded, hash, &size));
  EXPECT_EQ(size, 16u);
  EXPECT_FALSE(CryptHashCertificate(0, 0x1234, 0, cert->pbCertEncoded, cert->cbCertEncoded, hash, &size));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
  CertFreeCertificateContext(cert);
  // Without the extension.
  EVP_PKEY* key = NewRsaKey(1024);
  CertParams wanted;
  wanted.subject.parts = {{"CN", "plain"}};
  X509* x509 = MakeCert(wanted, key);
  PCCERT_CONTEXT plain = Create(Der(x509));
  usage[0] = usage[1] = 0;
  EXPECT_FALSE(CertGetIntendedKeyUsage(X509_ASN_ENCODING, plain->pCertInfo, usage, 2));
  // FALSE with a last error of 0 means that the certificate has no key usage, as opposed to a call
  // that failed.
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(usage[0], 0);
  CertFreeCertificateContext(plain);
  X509_free(x509);
  EVP_PKEY_free(key);
}
