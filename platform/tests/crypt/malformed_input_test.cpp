/*
 * Feeds damaged certificates, CRLs, PFX files, messages and encoded extensions to the CryptoAPI
 * layer. The test first makes one valid sample of each kind with OpenSSL. Check then runs a small
 * call on the sample and on the damaged copies that Variants derives from it. A copy may still be
 * accepted, since some changes are harmless, but a refusal must set a last error. A crash anywhere
 * ends the test program and so shows up as well.
 */
#include <gtest/gtest.h>
#include <openssl/cms.h>

#include <functional>
#include <random>

#include "fixtures.h"
#include "platform/crypt_msg.h"
#include "platform/crypt_object.h"
#include "platform/crypt_store.h"
#include "platform/lasterror.h"

using namespace crypt_test;

namespace {

// Truncations at many lengths and single-byte changes at many places.
std::vector<Bytes> Variants(const Bytes& good) {
  // The input must not be empty, because the changed position is taken modulo its size. A 600-byte
  // sample gives a step of 9 and 67 truncations, from 0 to 594 bytes; the full length is left out.
  std::vector<Bytes> out;
  size_t step = std::max<size_t>(1, good.size() / 61);
  for (size_t n = 0; n < good.size(); n += step) out.emplace_back(good.begin(), good.begin() + static_cast<long>(n));
  // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
  std::mt19937 random(12345);
  for (int i = 0; i < 48; ++i) {
    Bytes changed = good;
    // The mask lies between 1 and 255 and so is not zero, which means the byte really changes.
    changed[random() % changed.size()] ^= static_cast<BYTE>(1 + random() % 255);
    out.push_back(changed);
  }
  return out;
}

// Every variant either fails with a last error or gives a usable result.
void Check(const char* name, const Bytes& good, const std::function<bool(const Bytes&)>& call) {
  // If the intact sample were refused, the variants would prove nothing. The assertion leaves only
  // this function, and the test goes on with the next kind.
  ASSERT_TRUE(call(good)) << name;
  for (const Bytes& variant : Variants(good)) {
    // Clears the error of earlier calls, which could otherwise hide a failure that sets none.
    SetLastError(0);
    if (!call(variant)) {
      EXPECT_NE(GetLastError(), 0u) << name << " size " << variant.size();
    }
  }
}

}  // namespace

TEST(MalformedInput, FailuresCarryAnErrorAndNeverCrash) {
  EVP_PKEY* key = NewRsaKey(1024);
  CertParams wanted;
  wanted.subject.parts = {{"CN", "Malformed"}, {"O", "Inputs"}};
  wanted.keyUsage = 0x80;
  // The URL makes MakeCert add the distribution points extension, which is looked up and
  // dereferenced further down.
  wanted.crlUrls = {"http://m/1.crl"};
  X509* x509 = MakeCert(wanted, key);
  Bytes der = Der(x509);
  X509_CRL* crl = MakeCrl(x509, key, {{0x01}, {0x02}});
  Bytes crlDer = Der(crl);
  Bytes pfx = MakePfx(key, x509, {}, "pw");
  CRYPT_DATA_BLOB pfxBlob{static_cast<DWORD>(pfx.size()), pfx.data()};
  // This store also holds the private key, which the enveloped message case needs for decryption.
  HCERTSTORE store = PFXImportCertStore(&pfxBlob, u"pw", 0);
  PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr);

  BIO* in = BIO_new_mem_buf("content", 7);
  // Without the detached flag the content is stored inside the message, so verification needs no
  // other input.
  CMS_ContentInfo* cms = CMS_sign(x509, key, nullptr, in, CMS_BINARY);
  unsigned char* p = nullptr;
  int n = i2d_CMS_ContentInfo(cms, &p);
  Bytes signedData(p, p + n);
  OPENSSL_free(p);
  CMS_ContentInfo_free(cms);
  BIO_free(in);
  STACK_OF(X509)* recipients = sk_X509_new_null();
  sk_X509_push(recipients, x509);
  in = BIO_new_mem_buf("secret", 6);
  cms = CMS_encrypt(recipients, in, EVP_aes_128_cbc(), CMS_BINARY);
  // i2d allocates only when the pointer is null; the old value would make it write into freed
  // memory.
  p = nullptr;
  n = i2d_CMS_ContentInfo(cms, &p);
  Bytes enveloped(p, p + n);
  OPENSSL_free(p);
  CMS_ContentInfo_free(cms);
  BIO_free(in);
  // Releases the list alone; x509 is still needed and is freed at the end.
  sk_X509_free(recipients);
  PCERT_EXTENSION ext = CertFindExtension(szOID_CRL_DIST_POINTS, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
  Bytes dp(ext->Value.pbData, ext->Value.pbData + ext->Value.cbData);

  // A variant that still parses is pushed on through name, key length and signature handling.
  // Those results are ignored, since the aim is only to run that code on odd data.
  Check("certificate", der, [](const Bytes& b) {
    PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, b.data(), static_cast<DWORD>(b.size()));
    if (!c) return false;
    WCHAR text[256];
    CertNameToStrW(X509_ASN_ENCODING, &c->pCertInfo->Subject, CERT_X500_NAME_STR, text, 256);
    CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, text, 256);
    CertGetPublicKeyLength(X509_ASN_ENCODING, &c->pCertInfo->SubjectPublicKeyInfo);
    DWORD flags = CERT_STORE_SIGNATURE_FLAG;
    CertVerifySubjectCertificateContext(c, c, &flags);
    return CertFreeCertificateContext(c) != FALSE;
  });
  Check("crl", crlDer, [](const Bytes& b) {
    PCCRL_CONTEXT c = CertCreateCRLContext(X509_ASN_ENCODING, b.data(), static_cast<DWORD>(b.size()));
    return c && CertFreeCRLContext(c);
  });
  Check("pfx", pfx, [](const Bytes& b) {
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(b.size()), const_cast<BYTE*>(b.data())};
    PFXIsPFXBlob(&blob);
    PFXVerifyPassword(&blob, u"pw", 0);
    HCERTSTORE s = PFXImportCertStore(&blob, u"pw", CRYPT_EXPORTABLE);
    return s && CertCloseStore(s, 0);
  });
  // Verification comes last so that its error is the one Check reads. The null output buffer asks
  // just for the content size.
  Check("signed message", signedData, [](const Bytes& b) {
    CRYPT_VERIFY_MESSAGE_PARA para{sizeof(para), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, nullptr, nullptr};
    DWORD size = 0;
    HCERTSTORE s = CryptGetMessageCertificates(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, b.data(),
                                               static_cast<DWORD>(b.size()));
    if (s) CertCloseStore(s, 0);
    return CryptVerifyMessageSignature(&para, 0, b.data(), static_cast<DWORD>(b.size()), nullptr, &size, nullptr) != 0;
  });
  // The sample's content is six bytes long, so 64 bytes are ample for it.
  Check("enveloped message", enveloped, [&](const Bytes& b) {
    CRYPT_DECRYPT_MESSAGE_PARA para{sizeof(para), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 1, &store};
    Bytes out(64);
    DWORD size = static_cast<DWORD>(out.size());
    return CryptDecryptMessage(&para, b.data(), static_cast<DWORD>(b.size()), out.data(), &size, nullptr) != 0;
  });
  Check("distribution points", dp, [](const Bytes& b) {
    DWORD size = 0;
    if (!CryptDecodeObject(X509_ASN_ENCODING, X509_CRL_DIST_POINTS, b.data(), static_cast<DWORD>(b.size()), 0, nullptr,
                           &size)) {
      return false;
    }
    // The decoded structure holds pointers, so the buffer is made of 8-byte words for alignment.
    // The size is rounded up: 61 bytes take 8 words.
    std::vector<uint64_t> buffer((size + 7) / 8);
    DWORD formatSize = 0;
    CryptFormatObject(X509_ASN_ENCODING, 0, 0, nullptr, szOID_CRL_DIST_POINTS, b.data(), static_cast<DWORD>(b.size()),
                      nullptr, &formatSize);
    return CryptDecodeObject(X509_ASN_ENCODING, X509_CRL_DIST_POINTS, b.data(), static_cast<DWORD>(b.size()), 0,
                             buffer.data(), &size) != 0;
  });
  CertFreeCertificateContext(cert);
  CertCloseStore(store, 0);
  X509_CRL_free(crl);
  X509_free(x509);
  EVP_PKEY_free(key);
}
