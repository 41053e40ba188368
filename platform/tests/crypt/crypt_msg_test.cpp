/*
 * Checks message signing, verification, encryption and decryption by comparing them with OpenSSL's
 * CMS code in both directions: what one side writes, the other must read back to the same text.
 * Two lazily built parties, Alice and Bob, hold each key both as an OpenSSL handle and as a
 * certificate in an imported PFX store, and the tests share them. Helpers produce signed or
 * enveloped bytes from one fixed text, and the tests then verify, damage or truncate those bytes
 * and compare the exact error codes. Most calls follow the two-pass pattern, where a null buffer
 * asks for the size and a second call fills the buffer.
 */
#include <gtest/gtest.h>
#include <openssl/cms.h>

#include <algorithm>
#include <cstring>

#include "fixtures.h"
#include "platform/crypt_msg.h"
#include "platform/crypt_store.h"
#include "platform/lasterror.h"

using namespace crypt_test;

namespace {

// One identity seen from both sides: key and x509 go to OpenSSL, while store and cert go to the
// functions under test. The members are plain handles with no destructor, so copying a Party
// shares them and nothing is released automatically.
struct Party {
  EVP_PKEY* key;
  X509* x509;
  HCERTSTORE store;      // the PFX import: the certificate with its key
  PCCERT_CONTEXT cert;   // in store
};

// Sends the key and certificate through a PFX blob because the import is what ties the private key
// to the certificate context. A context made from the DER alone could not sign, as
// SignatureFailures shows. The store holds a single certificate, so the first one enumerated is
// the right one.
Party MakeParty(const char* cn, BYTE serial) {
  Party p;
  p.key = NewRsaKey(1024);
  CertParams wanted;
  wanted.subject.parts = {{"CN", cn}};
  wanted.serial = {serial};
  p.x509 = MakeCert(wanted, p.key);
  Bytes pfx = MakePfx(p.key, p.x509, {}, "pw");
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
  p.store = PFXImportCertStore(&blob, u"pw", 0);
  p.cert = CertEnumCertificatesInStore(p.store, nullptr);
  return p;
}

// Built on the first call and then shared by the tests in this process. The handles stay open for
// the whole run, so a test must not free the certificate, close the store or pass the certificate
// as the previous item of an enumeration, which would release it.
const Party& Alice() {
  static const Party party = MakeParty("Alice", 0x21);
  return party;
}

const Party& Bob() {
  static const Party party = MakeParty("Bob", 0x22);
  return party;
}

const BYTE kText[] = "message text";
// The array includes the closing NUL, so its 13 bytes give a message length of 12.
const DWORD kTextLength = sizeof(kText) - 1;

// Returns a signed message and tests the size protocol on every use: a null buffer yields the
// size, half that size must fail with ERROR_MORE_DATA, and the full size succeeds. With detached
// set, the text is left out of the result and the verifier has to supply it. Without includeCert,
// the message carries no certificate to check the signer with.
Bytes Sign(const Party& signer, BOOL detached, bool includeCert) {
  CRYPT_SIGN_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  para.pSigningCert = signer.cert;
  para.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_OIWSEC_sha1);
  // Declared outside the if because para keeps only a pointer to this array, which must still
  // exist when the signing calls run.
  PCCERT_CONTEXT certs[] = {signer.cert};
  if (includeCert) {
    para.cMsgCert = 1;
    para.rgpMsgCert = certs;
  }
  const BYTE* parts[] = {kText};
  DWORD lengths[] = {kTextLength};
  DWORD size = 0;
  EXPECT_TRUE(CryptSignMessage(&para, detached, 1, parts, lengths, nullptr, &size));
  Bytes out(size);
  // A separate variable, so that whatever the failing call writes back cannot disturb the full
  // size needed by the last call.
  DWORD shortSize = size / 2;
  EXPECT_FALSE(CryptSignMessage(&para, detached, 1, parts, lengths, out.data(), &shortSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_TRUE(CryptSignMessage(&para, detached, 1, parts, lengths, out.data(), &size));
  // On success size holds the number of bytes written, so the buffer is trimmed to it in case the
  // first answer was an upper bound.
  out.resize(size);
  return out;
}

// No callback for finding the signer is set, so the certificate has to come from the message
// itself.
CRYPT_VERIFY_MESSAGE_PARA VerifyPara() {
  CRYPT_VERIFY_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  return para;
}

// Encrypts the fixed text for one recipient, with oid choosing the content cipher. The recipient's
// private key plays no part here; it is needed only to open the result.
Bytes Encrypt(const Party& recipient, const char* oid) {
  CRYPT_ENCRYPT_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  para.ContentEncryptionAlgorithm.pszObjId = const_cast<LPSTR>(oid);
  PCCERT_CONTEXT recipients[] = {recipient.cert};
  DWORD size = 0;
  EXPECT_TRUE(CryptEncryptMessage(&para, 1, recipients, kText, kTextLength, nullptr, &size));
  Bytes out(size + 64);
  // On input size must state the real capacity of the buffer, here the reported size plus 64 spare
  // bytes. On output it holds the length written, which the resize then applies.
  size = static_cast<DWORD>(out.size());
  EXPECT_TRUE(CryptEncryptMessage(&para, 1, recipients, kText, kTextLength, out.data(), &size));
  out.resize(size);
  return out;
}

CMS_ContentInfo* ParseCms(const Bytes& der) {
  // The decoder advances the pointer it is given, so it gets a local copy. The result is null when
  // the bytes do not parse, and otherwise the caller frees it.
  const unsigned char* p = der.data();
  return d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
}

Bytes CmsBytes(CMS_ContentInfo* cms) {
  // A null output pointer makes OpenSSL allocate the buffer, which therefore has to go back
  // through OPENSSL_free once copied. The cms object remains the caller's.
  unsigned char* der = nullptr;
  int n = i2d_CMS_ContentInfo(cms, &der);
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

std::string BioString(BIO* bio) {
  // The pointer leads into the BIO's own memory, so the text is copied into a string before the
  // caller frees the BIO.
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

TEST(CryptMsg, SignedHereVerifiesHereAndWithOpenssl) {
  Bytes signedData = Sign(Alice(), FALSE, true);
  CRYPT_VERIFY_MESSAGE_PARA para = VerifyPara();
  DWORD size = 0;
  PCCERT_CONTEXT signer = nullptr;
  // Even with no content buffer this call checks the signature, and it returns both the content
  // size and the signer's certificate. The caller owns that context and frees it below.
  ASSERT_TRUE(CryptVerifyMessageSignature(&para, 0, signedData.data(), static_cast<DWORD>(signedData.size()), nullptr,
                                          &size, &signer));
  EXPECT_EQ(size, kTextLength);
  ASSERT_NE(signer, nullptr);
  EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, signer->pCertInfo, Alice().cert->pCertInfo));
  CertFreeCertificateContext(signer);
  Bytes content(size);
  // One byte short of the 12 needed, which pins the boundary of the size check.
  DWORD tooSmall = size - 1;
  EXPECT_FALSE(CryptVerifyMessageSignature(&para, 0, signedData.data(), static_cast<DWORD>(signedData.size()),
                                           content.data(), &tooSmall, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  ASSERT_TRUE(CryptVerifyMessageSignature(&para, 0, signedData.data(), static_cast<DWORD>(signedData.size()),
                                          content.data(), &size, nullptr));
  EXPECT_EQ(0, std::memcmp(content.data(), kText, kTextLength));
  // Signer indexes start at 0 and this message has one signer, so index 1 is the first that does
  // not exist.
  EXPECT_FALSE(CryptVerifyMessageSignature(&para, 1, signedData.data(), static_cast<DWORD>(signedData.size()),
                                           nullptr, &size, nullptr));
  EXPECT_EQ(GetLastError(), CRYPT_E_NO_SIGNER);
  EXPECT_EQ(CryptGetMessageSignerCount(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, signedData.data(),
                                       static_cast<DWORD>(signedData.size())),
            1);

  // OpenSSL's CMS code agrees, through the API and the command line.
  CMS_ContentInfo* cms = ParseCms(signedData);
  ASSERT_NE(cms, nullptr);
  BIO* out = BIO_new(BIO_s_mem());
  // No trust store is passed, so the flag skips the certificate chain check, while the signature
  // and digest are still verified. CMS_BINARY keeps OpenSSL from translating line endings in the
  // content.
  EXPECT_EQ(CMS_verify(cms, nullptr, nullptr, nullptr, out, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY), 1);
  EXPECT_EQ(BioString(out), std::string(reinterpret_cast<const char*>(kText), kTextLength));
  BIO_free(out);
  CMS_ContentInfo_free(cms);
  std::string path = TempPath("signed.p7");
  WriteFile(path, signedData);
  // Needs the openssl program on the search path. Here -noverify likewise drops only the chain
  // check, so exit status 0 still means that the signature matched.
  EXPECT_EQ(crypt_test::Run("openssl cms -verify -inform DER -noverify -binary -in " + path + " -out " + path + ".out 2>/dev/null"), 0);
  Bytes fromCommandLine = ReadFile(path + ".out");
  EXPECT_EQ(fromCommandLine, Bytes(kText, kText + kTextLength));
}

TEST(CryptMsg, SignedByOpensslVerifiesHere) {
  BIO* in = BIO_new_mem_buf(kText, kTextLength);
  // Without CMS_NOATTR, OpenSSL signs a set of attributes that contains the content digest, not
  // the content digest directly. Verification then has two steps: compare the digest, then check
  // the signature over the attributes. The certificate is embedded as well, so the verifier can
  // find Bob.
  CMS_ContentInfo* cms = CMS_sign(Bob().x509, Bob().key, nullptr, in, CMS_BINARY);  // with signed attributes
  BIO_free(in);
  ASSERT_NE(cms, nullptr);
  Bytes der = CmsBytes(cms);
  CMS_ContentInfo_free(cms);
  CRYPT_VERIFY_MESSAGE_PARA para = VerifyPara();
  PCCERT_CONTEXT signer = nullptr;
  DWORD size = 0;
  ASSERT_TRUE(CryptVerifyMessageSignature(&para, 0, der.data(), static_cast<DWORD>(der.size()), nullptr, &size, &signer));
  EXPECT_EQ(size, kTextLength);
  EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, signer->pCertInfo, Bob().cert->pCertInfo));
  CertFreeCertificateContext(signer);
  // The content altered in place: the digest no longer matches.
  auto at = std::search(der.begin(), der.end(), kText, kText + kTextLength);
  // The text must lie in one piece inside the DER for the search to find it. Flipping the lowest
  // bit turns the leading 'm' (0x6D) into 'l' (0x6C) and leaves every length intact, so the
  // message still parses. The signature over the attributes also still holds, which is why the
  // expected error concerns the digest.
  ASSERT_NE(at, der.end());
  *at ^= 0x01;
  EXPECT_FALSE(CryptVerifyMessageSignature(&para, 0, der.data(), static_cast<DWORD>(der.size()), nullptr, &size, &signer));
  EXPECT_EQ(GetLastError(), CRYPT_E_HASH_VALUE);
  // The variable still held the context freed above, so this proves that a failed call resets the
  // output to null and leaves no stale pointer for the caller.
  EXPECT_EQ(signer, nullptr);
}

TEST(CryptMsg, SignatureFailures) {
  CRYPT_VERIFY_MESSAGE_PARA para = VerifyPara();
  DWORD size = 0;
  // Without the signer's certificate the signer is not found.
  Bytes bare = Sign(Alice(), FALSE, false);
  EXPECT_FALSE(CryptVerifyMessageSignature(&para, 0, bare.data(), static_cast<DWORD>(bare.size()), nullptr, &size, nullptr));
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
  // A changed signature byte.
  Bytes tampered = Sign(Alice(), FALSE, true);
  // The signature value is the last field of the signer entry, which itself ends the message. Five
  // bytes from the end therefore falls inside the 128-byte RSA signature and leaves the structure
  // and the content as they were.
  tampered[tampered.size() - 5] ^= 0x40;
  EXPECT_FALSE(CryptVerifyMessageSignature(&para, 0, tampered.data(), static_cast<DWORD>(tampered.size()), nullptr,
                                           &size, nullptr));
  EXPECT_EQ(GetLastError(), NTE_BAD_SIGNATURE);
  // Not signed data, not DER, truncated.
  Bytes envelope = Encrypt(Bob(), szOID_NIST_AES128_CBC);
  // The envelope is well formed, so the refusal has to come from its content type and not from the
  // parser.
  EXPECT_FALSE(CryptVerifyMessageSignature(&para, 0, envelope.data(), static_cast<DWORD>(envelope.size()), nullptr,
                                           &size, nullptr));
  EXPECT_EQ(GetLastError(), CRYPT_E_UNEXPECTED_MSG_TYPE);
  Bytes text{'h', 'e', 'l', 'l', 'o'};
  EXPECT_FALSE(CryptVerifyMessageSignature(&para, 0, text.data(), static_cast<DWORD>(text.size()), nullptr, &size, nullptr));
  // The mask keeps the upper 20 bits and so accepts any code of the ASN.1 family 0x80093xxx. As
  // DER, 'h' would be a tag and 'e' (0x65) a length of 101 with only three bytes left, so more
  // than one parse error would be reasonable.
  EXPECT_EQ(GetLastError() & 0xFFFFF000, 0x80093000u);
  // The outer header promises far more than 40 bytes, so parsing runs out of data. The changed
  // signature byte lies beyond the cut and has no influence.
  Bytes cut(tampered.begin(), tampered.begin() + 40);
  EXPECT_FALSE(CryptVerifyMessageSignature(&para, 0, cut.data(), static_cast<DWORD>(cut.size()), nullptr, &size, nullptr));
  EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_EOD);
  // No private key behind the certificate.
  Bytes der = Der(Alice().x509);
  // This context comes from the DER alone, so it has the same certificate as Alice().cert but no
  // link to a key.
  PCCERT_CONTEXT plain = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  CRYPT_SIGN_MESSAGE_PARA sign{};
  sign.cbSize = sizeof(sign);
  sign.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  sign.pSigningCert = plain;
  sign.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_OIWSEC_sha1);
  const BYTE* parts[] = {kText};
  DWORD lengths[] = {kTextLength};
  // The missing key is already reported by the size query, before a buffer is involved.
  EXPECT_FALSE(CryptSignMessage(&sign, FALSE, 1, parts, lengths, nullptr, &size));
  EXPECT_EQ(GetLastError(), CRYPT_E_NO_KEY_PROPERTY);
  CertFreeCertificateContext(plain);
}

TEST(CryptMsg, DetachedSignature) {
  Bytes detached = Sign(Alice(), TRUE, true);
  CRYPT_VERIFY_MESSAGE_PARA para = VerifyPara();
  const BYTE* parts[] = {kText};
  DWORD lengths[] = {kTextLength};
  PCCERT_CONTEXT signer = nullptr;
  EXPECT_TRUE(CryptVerifyDetachedMessageSignature(&para, 0, detached.data(), static_cast<DWORD>(detached.size()), 1,
                                                  parts, lengths, &signer));
  EXPECT_NE(signer, nullptr);
  CertFreeCertificateContext(signer);
  // Verifying 11 of the 12 bytes gives another digest. The expected code is NTE_BAD_SIGNATURE and
  // not CRYPT_E_HASH_VALUE, because this message has no signed digest attribute to compare first.
  DWORD shorter[] = {kTextLength - 1};
  EXPECT_FALSE(CryptVerifyDetachedMessageSignature(&para, 0, detached.data(), static_cast<DWORD>(detached.size()), 1,
                                                   parts, shorter, nullptr));
  EXPECT_EQ(GetLastError(), NTE_BAD_SIGNATURE);
}

TEST(CryptMsg, EnvelopeForTheRightRecipientOnly) {
  Bytes envelope = Encrypt(Alice(), szOID_RSA_RC4);
  const BYTE rc4[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x04};
  // Finding the encoded algorithm identifier in the output shows that the requested cipher was
  // recorded in the message and no default took its place.
  EXPECT_NE(std::search(envelope.begin(), envelope.end(), rc4, rc4 + sizeof(rc4)), envelope.end());

  // Bob's store comes first, so the search has to pass a store without a matching certificate
  // before it reaches Alice's.
  HCERTSTORE stores[] = {Bob().store, Alice().store};
  CRYPT_DECRYPT_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  para.cCertStore = 2;
  para.rghCertStore = stores;
  DWORD size = 0;
  PCCERT_CONTEXT recipient = nullptr;
  ASSERT_TRUE(CryptDecryptMessage(&para, envelope.data(), static_cast<DWORD>(envelope.size()), nullptr, &size, &recipient));
  EXPECT_EQ(size, kTextLength);
  ASSERT_NE(recipient, nullptr);
  EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, recipient->pCertInfo, Alice().cert->pCertInfo));
  CertFreeCertificateContext(recipient);
  Bytes plain(size);
  DWORD shortSize = size - 1;
  EXPECT_FALSE(CryptDecryptMessage(&para, envelope.data(), static_cast<DWORD>(envelope.size()), plain.data(), &shortSize,
                                   nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  // The failing call writes the needed size back, so 11 becomes 12 and a caller can retry without
  // a separate query.
  EXPECT_EQ(shortSize, size);
  ASSERT_TRUE(CryptDecryptMessage(&para, envelope.data(), static_cast<DWORD>(envelope.size()), plain.data(), &size,
                                  nullptr));
  EXPECT_EQ(plain, Bytes(kText, kText + kTextLength));

  // Only Bob's key at hand: no certificate can decrypt.
  para.cCertStore = 1;
  // A count of 1 limits the search to stores[0], which is Bob's; the array itself is unchanged.
  EXPECT_FALSE(CryptDecryptMessage(&para, envelope.data(), static_cast<DWORD>(envelope.size()), plain.data(), &size,
                                   &recipient));
  EXPECT_EQ(GetLastError(), CRYPT_E_NO_DECRYPT_CERT);
  // As with the signer above, recipient still held a freed context, so the failed call must have
  // cleared it.
  EXPECT_EQ(recipient, nullptr);

  // OpenSSL opens the envelope made here.
  CMS_ContentInfo* cms = ParseCms(envelope);
  ASSERT_NE(cms, nullptr);
  BIO* out = BIO_new(BIO_s_mem());
  EXPECT_EQ(CMS_decrypt(cms, Alice().key, Alice().x509, nullptr, out, CMS_BINARY), 1);
  EXPECT_EQ(BioString(out), std::string(reinterpret_cast<const char*>(kText), kTextLength));
  BIO_free(out);
  CMS_ContentInfo_free(cms);

  // A signed message is no envelope.
  Bytes signedData = Sign(Alice(), FALSE, true);
  // Both stores are made available again, so a missing key cannot be the cause of the failure that
  // follows.
  para.cCertStore = 2;
  EXPECT_FALSE(CryptDecryptMessage(&para, signedData.data(), static_cast<DWORD>(signedData.size()), nullptr, &size,
                                   nullptr));
  EXPECT_EQ(GetLastError(), CRYPT_E_UNEXPECTED_MSG_TYPE);
}

TEST(CryptMsg, EnvelopeFromOpensslOpensHere) {
  STACK_OF(X509)* recipients = sk_X509_new_null();
  sk_X509_push(recipients, Bob().x509);
  BIO* in = BIO_new_mem_buf(kText, kTextLength);
  CMS_ContentInfo* cms = CMS_encrypt(recipients, in, EVP_aes_128_cbc(), CMS_BINARY);
  BIO_free(in);
  // Frees only the stack. Bob's certificate was pushed without an extra reference and stays with
  // the shared party.
  sk_X509_free(recipients);
  ASSERT_NE(cms, nullptr);
  Bytes envelope = CmsBytes(cms);
  CMS_ContentInfo_free(cms);
  HCERTSTORE stores[] = {Bob().store};
  CRYPT_DECRYPT_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  para.cCertStore = 1;
  para.rghCertStore = stores;
  // A single call suffices here, since 64 bytes are ample for the 12-byte text.
  Bytes plain(64);
  DWORD size = static_cast<DWORD>(plain.size());
  ASSERT_TRUE(CryptDecryptMessage(&para, envelope.data(), static_cast<DWORD>(envelope.size()), plain.data(), &size,
                                  nullptr));
  plain.resize(size);
  EXPECT_EQ(plain, Bytes(kText, kText + kTextLength));
  // The 12 text bytes and 4 padding bytes fill one 16-byte block, so this change scrambles text
  // and padding together.
  envelope[envelope.size() - 3] ^= 0x55;  // the last cipher block
  // The successful call lowered size to 12, so the full capacity is restored and the failure
  // cannot be blamed on a short buffer.
  size = 64;
  EXPECT_FALSE(CryptDecryptMessage(&para, envelope.data(), static_cast<DWORD>(envelope.size()), plain.data(), &size,
                                   nullptr));
}

TEST(CryptMsg, MessageCertificates) {
  CRYPT_SIGN_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  para.pSigningCert = Alice().cert;
  para.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_NIST_sha256);
  // Bob does not sign; his certificate merely travels along, so the message must yield two
  // certificates for its one signer.
  PCCERT_CONTEXT certs[] = {Alice().cert, Bob().cert};
  para.cMsgCert = 2;
  para.rgpMsgCert = certs;
  const BYTE* parts[] = {kText};
  DWORD lengths[] = {kTextLength};
  Bytes out(4096);
  DWORD size = static_cast<DWORD>(out.size());
  ASSERT_TRUE(CryptSignMessage(&para, FALSE, 1, parts, lengths, out.data(), &size));
  HCERTSTORE store = CryptGetMessageCertificates(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, out.data(), size);
  ASSERT_NE(store, nullptr);
  PCCERT_CONTEXT first = CertEnumCertificatesInStore(store, nullptr);
  ASSERT_NE(first, nullptr);
  // The enumeration releases the context it is given as the previous item. Passing a duplicate
  // keeps first valid for the checks after the store is closed.
  PCCERT_CONTEXT second = CertEnumCertificatesInStore(store, CertDuplicateCertificateContext(first));
  ASSERT_NE(second, nullptr);
  // This call consumes second, so it must not be freed again. The null result shows that the store
  // holds exactly two certificates.
  EXPECT_EQ(CertEnumCertificatesInStore(store, second), nullptr);
  // The first certificate outlives the closed store.
  EXPECT_TRUE(CertCloseStore(store, 0));
  WCHAR name[16];
  // The returned length counts the closing NUL, so 1 would mean an empty name and anything above
  // it a real one.
  EXPECT_GT(CertGetNameStringW(first, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 16), 1u);
  CertFreeCertificateContext(first);

  Bytes der = Der(Alice().x509);
  // A bare certificate is valid DER but not a message, so the failure has to show up as an ASN.1
  // error and a null store.
  EXPECT_EQ(CryptGetMessageCertificates(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, der.data(),
                                        static_cast<DWORD>(der.size())),
            nullptr);
  EXPECT_EQ(GetLastError() & 0xFFFFF000, 0x80093000u);
}

TEST(CryptMsg, EcSignedMessageRoundTripsAndSm2IsRefused) {
  struct Row {
    const char* name;
    EVP_PKEY* key;
    const char* hash;
    bool signs;
  } rows[] = {{"p256", NewEcKey("P-256"), szOID_NIST_sha256, true}, {"sm2", NewSm2Key(), szOID_SM3, false}};
  // Each row builds its own key, certificate and store and frees them at the end of the pass,
  // unlike the shared parties. P-256 has to sign and verify, whereas SM2 with SM3 has to be
  // refused with NTE_BAD_ALGID.
  for (Row& row : rows) {
    CertParams wanted;
    wanted.subject.parts = {{"CN", row.name}};
    X509* x509 = MakeCert(wanted, row.key);
    Bytes pfx = MakePfx(row.key, x509, {}, "pw");
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
    HCERTSTORE store = PFXImportCertStore(&blob, u"pw", 0);
    PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr);
    CRYPT_SIGN_MESSAGE_PARA para{};
    para.cbSize = sizeof(para);
    para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.pSigningCert = cert;
    para.HashAlgorithm.pszObjId = const_cast<LPSTR>(row.hash);
    PCCERT_CONTEXT certs[] = {cert};
    para.cMsgCert = 1;
    para.rgpMsgCert = certs;
    const BYTE* parts[] = {kText};
    DWORD lengths[] = {kTextLength};
    Bytes out(4096);
    DWORD size = static_cast<DWORD>(out.size());
    BOOL ok = CryptSignMessage(&para, FALSE, 1, parts, lengths, out.data(), &size);
    // BOOL is an integer type, so comparing with FALSE first turns any nonzero value into a plain
    // true.
    EXPECT_EQ(ok != FALSE, row.signs) << row.name;
    if (ok) {
      CRYPT_VERIFY_MESSAGE_PARA verify = VerifyPara();
      DWORD contentSize = 0;
      EXPECT_TRUE(CryptVerifyMessageSignature(&verify, 0, out.data(), size, nullptr, &contentSize, nullptr)) << row.name;
      EXPECT_EQ(contentSize, kTextLength);
    } else {
      EXPECT_EQ(GetLastError(), NTE_BAD_ALGID) << row.name;
    }
    CertFreeCertificateContext(cert);
    CertCloseStore(store, 0);
    X509_free(x509);
    EVP_PKEY_free(row.key);
  }
}
