/*
 * Checks message encryption, signing, verification and file saving of CCertificate by exchanging
 * messages with OpenSSL in both directions. The suite builds one root and two leaf certificates
 * once, keeps them in static pointers that the tests share, and writes the leaves and their keys
 * as PEM files that the shell commands name without a directory. Objects built from plain DER play
 * the side without a private key, while objects built from a PFX can also sign and decrypt.
 * Lengths passed to the message methods are read and written, so they are set again before a call
 * that depends on them.
 */
#include <openssl/cms.h>
#include <openssl/objects.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "certificate/object/Certificate.h"
#include "certificate/tests/helpers/CertFixtures.h"
#include "platform/crypt_store.h"
#include "platform/lasterror.h"

namespace {

using namespace cert_test;

// With DER bytes and a null password the object gets no private key, so it can encrypt to its
// owner or verify, but signing gives CERTIFICATE_E_NO_KEY.
CCertificate Load(X509* x509) {
  Bytes der = Der(x509);
  return CCertificate(der.data(), static_cast<DWORD>(der.size()), nullptr);
}

// The password is UTF-16 here but narrow in MakePfx, so a test that builds with "pw" has to load
// with u"pw".
CCertificate LoadPfx(const Bytes& pfx, LPCWSTR password) {
  return CCertificate(pfx.data(), static_cast<DWORD>(pfx.size()), password);
}


class CertificateMessage : public ::testing::Test {
 protected:
  // Runs once before the first test, because RSA key generation is slow. Each release() takes the
  // object out of its smart pointer, which leaves TearDownTestSuite as the owner that frees it.
  static void SetUpTestSuite() {
    caKey_ = RsaKey(2048).release();
    CertParams caParams;
    caParams.subject = "C=CN,O=Message CA,CN=Message Root";
    caParams.ca = true;
    ca_ = MakeCert(caParams, caKey_).release();
    for (int i = 0; i < 2; ++i) {
      keys_[i] = RsaKey(1024).release();
      CertParams wanted;
      wanted.subject = i == 0 ? "C=CN,CN=Alice" : "C=CN,CN=Bob";
      // Alice gets serial number 0x20 and Bob 0x21. The forged certificate test repeats 0x20 by
      // hand, so a change here has to be made there too.
      wanted.serial = {static_cast<BYTE>(0x20 + i)};
      wanted.issuer = ca_;
      wanted.issuerKey = caKey_;
      certs_[i] = MakeCert(wanted, keys_[i]).release();
      // The openssl commands below read these files by bare name, so the names must stay in step
      // with the command strings.
      WriteFile(TempPath(i == 0 ? "alice.pem" : "bob.pem"), Pem(certs_[i]));
      WriteFile(TempPath(i == 0 ? "alice.key" : "bob.key"), PemKey(keys_[i]));
    }
  }
  static void TearDownTestSuite() {
    for (int i = 0; i < 2; ++i) {
      X509_free(certs_[i]);
      EVP_PKEY_free(keys_[i]);
    }
    X509_free(ca_);
    EVP_PKEY_free(caKey_);
  }

  // Packs key and certificate together, which gives a loaded object its own source for the private
  // key without touching the user's stores.
  static Bytes AlicePfx() { return MakePfx(keys_[0], certs_[0], {}, "pw"); }

  // Encrypts in two calls: a null output asks for the size, then the second call fills a buffer of
  // that size. EXPECT is used because a gtest ASSERT cannot return from a function that yields a
  // value.
  static Bytes Envelope(CCertificate& recipient, const std::string& text) {
    DWORD size = 0;
    EXPECT_EQ(recipient.EnvelopeEncrypt(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()),
                                        nullptr, &size),
              0u);
    Bytes out(size);
    EXPECT_EQ(recipient.EnvelopeEncrypt(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()),
                                        out.data(), &size),
              0u);
    // The second call leaves the number of bytes written in size, so the buffer is cut to the real
    // message if the first answer was larger.
    out.resize(size);
    return out;
  }

  // Same two calls as Envelope. With detached set the content stays out of the message, and
  // include decides whether the signer's certificate travels with it. Both flags must be equal in
  // the two calls, since they change the size.
  static Bytes Sign(CCertificate& signer, const std::string& text, BOOL detached, BOOL include) {
    DWORD size = 0;
    EXPECT_EQ(signer.SignMessage(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()), nullptr,
                                 &size, detached, include),
              0u);
    Bytes out(size);
    EXPECT_EQ(signer.SignMessage(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()),
                                 out.data(), &size, detached, include),
              0u);
    out.resize(size);
    return out;
  }

  static EVP_PKEY* caKey_;
  static X509* ca_;
  static EVP_PKEY* keys_[2];
  static X509* certs_[2];
};
// Static members need one definition outside the class. They start as null pointers and are filled
// by SetUpTestSuite.
EVP_PKEY* CertificateMessage::caKey_;
X509* CertificateMessage::ca_;
EVP_PKEY* CertificateMessage::keys_[2];
X509* CertificateMessage::certs_[2];

TEST_F(CertificateMessage, EnvelopeSizesAndOpenSslOpensIt) {
  CCertificate alice = Load(certs_[0]);
  const std::string text = "enveloped for Alice";
  const BYTE* data = reinterpret_cast<const BYTE*>(text.data());
  DWORD size = 0;
  ASSERT_EQ(alice.EnvelopeEncrypt(data, static_cast<DWORD>(text.size()), nullptr, &size), 0u);
  ASSERT_GT(size, 0u);
  Bytes shortBuffer(size);
  // One byte less than the size just quoted is already too little, and the call has to report that
  // instead of writing a cut message.
  DWORD shortSize = size - 1;
  EXPECT_EQ(alice.EnvelopeEncrypt(data, static_cast<DWORD>(text.size()), shortBuffer.data(), &shortSize),
            CERTIFICATE_E_MORE_DATA);
  // Three separate argument errors: null data with a nonzero length, a length of zero, and no
  // place to return the size. They apply even though no output buffer is given.
  EXPECT_EQ(alice.EnvelopeEncrypt(nullptr, 3, nullptr, &size), CERTIFICATE_E_BAD_ARGUMENT);
  EXPECT_EQ(alice.EnvelopeEncrypt(data, 0, nullptr, &size), CERTIFICATE_E_BAD_ARGUMENT);
  EXPECT_EQ(alice.EnvelopeEncrypt(data, 3, nullptr, nullptr), CERTIFICATE_E_BAD_ARGUMENT);

  Bytes envelope = Envelope(alice, text);
  // RC4 enveloped data for Alice alone.
  const unsigned char* p = envelope.data();
  // d2i moves the pointer it is given past the parsed bytes, so p is a separate copy of the
  // buffer's start.
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(envelope.size()));
  ASSERT_NE(cms, nullptr);
  EXPECT_EQ(OBJ_obj2nid(CMS_get0_type(cms)), NID_pkcs7_enveloped);
  // The get0 calls lend pointers that belong to cms, so these checks have to come before
  // CMS_ContentInfo_free and nothing from them is freed separately.
  EXPECT_EQ(sk_CMS_RecipientInfo_num(CMS_get0_RecipientInfos(cms)), 1);
  CMS_ContentInfo_free(cms);

  WriteFile(TempPath("envelope.p7"), envelope);
  std::string plain;
  // RC4 lives in OpenSSL's legacy provider. Naming a provider explicitly stops the automatic
  // loading of the default one, so both have to be listed.
  ASSERT_EQ(RunCommand("openssl cms -decrypt -provider legacy -provider default -inform DER -in envelope.p7 "
                "-recip alice.pem -inkey alice.key -binary",
                &plain),
            0);
  EXPECT_EQ(plain, text);
  std::string printed;
  // The exit code is not checked here. If the command failed, the search for the cipher name in
  // its output would fail instead.
  RunCommand("openssl cms -cmsout -print -inform DER -in envelope.p7", &printed);
  EXPECT_NE(printed.find("rc4"), std::string::npos);
}

TEST_F(CertificateMessage, EnvelopeFromOpenSslOpensWithThePfxStore) {
  // printf writes no newline, so the plain text is exactly 12 bytes, and -binary keeps OpenSSL
  // from changing line endings.
  ASSERT_EQ(RunCommand("printf 'from openssl' > plain.txt && openssl cms -encrypt -aes256 -binary -outform DER "
                "-in plain.txt -out from-openssl.p7 alice.pem"),
            0);
  Bytes envelope = ReadFile(TempPath("from-openssl.p7"));
  CCertificate alice = LoadPfx(AlicePfx(), u"pw");
  BYTE out[64] = {};
  DWORD outLength = sizeof(out);
  ASSERT_EQ(alice.EnvelopeDecrypt(envelope.data(), static_cast<DWORD>(envelope.size()), out, &outLength), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outLength), "from openssl");
  // Size query, then a short buffer.
  outLength = 0;
  // A null output turns the call into a size query that succeeds even with a length of 0, and
  // returns 12 for "from openssl".
  EXPECT_EQ(alice.EnvelopeDecrypt(envelope.data(), static_cast<DWORD>(envelope.size()), nullptr, &outLength), 0u);
  EXPECT_EQ(outLength, 12u);
  // Room for 4 bytes where 12 are needed must give the more-data code, not the first 4 bytes.
  outLength = 4;
  EXPECT_EQ(alice.EnvelopeDecrypt(envelope.data(), static_cast<DWORD>(envelope.size()), out, &outLength),
            CERTIFICATE_E_MORE_DATA);

  // The certificate alone (no key anywhere) cannot open it.
  CCertificate bare = Load(certs_[0]);
  outLength = sizeof(out);
  // This relies on no other test leaving Alice's key in the personal store, because decryption
  // also looks there.
  EXPECT_NE(bare.EnvelopeDecrypt(envelope.data(), static_cast<DWORD>(envelope.size()), out, &outLength), 0u);
  EXPECT_EQ(alice.EnvelopeDecrypt(nullptr, 5, out, &outLength), CERTIFICATE_E_BAD_ARGUMENT);
  // Well-formed DER, a SEQUENCE that holds the INTEGER 0, but no message. It shows that valid
  // encoding alone is not enough.
  const BYTE junk[] = {0x30, 0x03, 0x02, 0x01, 0x00};
  outLength = sizeof(out);
  EXPECT_EQ(alice.EnvelopeDecrypt(junk, sizeof(junk), out, &outLength), CERTIFICATE_E_BAD_DATA);
}

// Covers two forms that the methods' own output is not compared with elsewhere: indefinite-length
// encoding and a signer named by key identifier instead of issuer and serial number.
TEST_F(CertificateMessage, StreamedAndKeyIdMessagesFromOpenSsl) {
  // A certificate with a subject key identifier, so that openssl can name it by key identifier.
  ASSERT_EQ(RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=Carol -days 30 -keyout carol.key "
                       "-out carol.pem 2>/dev/null && openssl pkcs12 -export -inkey carol.key -in carol.pem "
                       "-passout pass:pw -out carol.pfx && openssl x509 -in carol.pem -outform DER -out carol.der && "
                       "printf 'streamed text' > streamed.txt"),
            0);
  // With -stream OpenSSL writes the content before its length is known, and -keyid makes it name
  // the signer by subject key identifier.
  ASSERT_EQ(RunCommand("openssl cms -sign -stream -keyid -nodetach -binary -outform DER -signer carol.pem -inkey "
                       "carol.key -in streamed.txt -out streamed-signed.p7"),
            0);
  ASSERT_EQ(RunCommand("openssl cms -encrypt -stream -aes128 -recip carol.pem -binary -outform DER -in streamed.txt "
                       "-out streamed-envelope.p7"),
            0);
  Bytes pfx = ReadFile(TempPath("carol.pfx"));
  Bytes der = ReadFile(TempPath("carol.der"));
  CCertificate carol = LoadPfx(pfx, u"pw");
  CCertificate bare(der.data(), static_cast<DWORD>(der.size()), nullptr);

  Bytes signedBer = ReadFile(TempPath("streamed-signed.p7"));
  // Guards the read of the second byte below, since an empty file would make that index invalid.
  ASSERT_GT(signedBer.size(), 2u);
  EXPECT_EQ(signedBer[1], 0x80);  // indefinite length
  // Verification needs just the public key, so the object with the private key and the one without
  // must give the same content.
  for (CCertificate* holder : {&carol, &bare}) {
    BYTE content[64] = {};
    DWORD contentLength = sizeof(content);
    EXPECT_EQ(holder->VerifyMessage(signedBer.data(), static_cast<DWORD>(signedBer.size()), content, &contentLength), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(content), contentLength), "streamed text");
  }
  // Another holder does not take a key-identifier signer for itself.
  CCertificate alice = Load(certs_[0]);
  DWORD contentLength = 0;
  // Even a size query with a null buffer checks the signer first, so a holder that does not match
  // gets an error and not a length.
  EXPECT_EQ(alice.VerifyMessage(signedBer.data(), static_cast<DWORD>(signedBer.size()), nullptr, &contentLength),
            CERTIFICATE_E_FAILED);

  Bytes envelope = ReadFile(TempPath("streamed-envelope.p7"));
  BYTE out[64] = {};
  DWORD outLength = sizeof(out);
  ASSERT_EQ(carol.EnvelopeDecrypt(envelope.data(), static_cast<DWORD>(envelope.size()), out, &outLength), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outLength), "streamed text");
}

// Shows the second source of a private key: an object loaded from a bare certificate finds it
// through the current user's MY store.
TEST_F(CertificateMessage, EnvelopeOpensThroughThePersonalStore) {
  CCertificate fromPfx = LoadPfx(AlicePfx(), u"pw");
  HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  ASSERT_NE(my, nullptr);
  PCCERT_CONTEXT added = nullptr;
  // Replacing an existing entry lets the test pass when the store already holds this certificate,
  // for instance after an interrupted run.
  ASSERT_TRUE(CertAddCertificateContextToStore(my, fromPfx.GetContext(), CERT_STORE_ADD_REPLACE_EXISTING, &added));

  CCertificate alice = Load(certs_[0]);
  Bytes envelope = Envelope(alice, "via MY");
  BYTE out[32] = {};
  DWORD outLength = sizeof(out);
  EXPECT_EQ(alice.EnvelopeDecrypt(envelope.data(), static_cast<DWORD>(envelope.size()), out, &outLength), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outLength), "via MY");

  // Deleting also frees the context, so added must not be freed again or used afterwards. Removing
  // the entry is needed for the check below and keeps Alice's key from being found by other tests.
  CertDeleteCertificateFromStore(added);
  CertCloseStore(my, 0);
  outLength = sizeof(out);
  // The same object and envelope now fail, so the key is looked up for each decryption and was not
  // kept from the first success.
  EXPECT_EQ(alice.EnvelopeDecrypt(envelope.data(), static_cast<DWORD>(envelope.size()), out, &outLength),
            CERTIFICATE_E_NO_KEY);
}

// The PFX contains both private keys, yet the object stands for Alice. An envelope for Bob could
// be opened with the second key, and the test demands that its content is withheld.
TEST_F(CertificateMessage, EnvelopeForAnotherCertificateOfTheStoreIsNotHandedOut) {
  Bytes pfx = MakePfxOf({{certs_[0], keys_[0]}, {certs_[1], keys_[1]}}, "pw");
  CCertificate holder = LoadPfx(pfx, u"pw");
  // Makes sure that Alice is the certificate the object chose. If it were Bob, the refusal below
  // would prove nothing.
  ASSERT_EQ(holder.Compare(Load(certs_[0]).GetContext(), 0), 1);
  CCertificate bob = Load(certs_[1]);
  Bytes envelope = Envelope(bob, "for Bob only");
  BYTE out[32];
  // Filling with 0xEE makes the later check meaningful: zeros in the buffer can then come just
  // from the call itself.
  memset(out, 0xEE, sizeof(out));
  DWORD outLength = sizeof(out);
  EXPECT_EQ(holder.EnvelopeDecrypt(envelope.data(), static_cast<DWORD>(envelope.size()), out, &outLength),
            CERTIFICATE_E_NO_KEY);
  EXPECT_EQ(outLength, 0u);
  // "for Bob only" is 12 bytes long, so this covers the whole region where the plain text would
  // have stood.
  EXPECT_EQ(Bytes(out, out + 12), Bytes(12, 0));
}

TEST_F(CertificateMessage, SignAndVerifyRoundTripWithOpenSsl) {
  CCertificate alice = LoadPfx(AlicePfx(), u"pw");
  const std::string text = "signed by Alice";
  // Attached content with the certificate included, the form from which VerifyMessage can return
  // the text by itself.
  Bytes signedData = Sign(alice, text, FALSE, TRUE);

  BYTE content[64] = {};
  DWORD contentLength = sizeof(content);
  EXPECT_EQ(alice.VerifyMessage(signedData.data(), static_cast<DWORD>(signedData.size()), content, &contentLength), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(content), contentLength), text);
  contentLength = 0;
  EXPECT_EQ(alice.VerifyMessage(signedData.data(), static_cast<DWORD>(signedData.size()), nullptr, &contentLength), 0u);
  EXPECT_EQ(contentLength, text.size());
  // The text has 15 bytes, so room for 3 is too short even though the signature is good.
  contentLength = 3;
  EXPECT_EQ(alice.VerifyMessage(signedData.data(), static_cast<DWORD>(signedData.size()), content, &contentLength),
            CERTIFICATE_E_MORE_DATA);
  // A holder of the certificate alone verifies too.
  CCertificate bare = Load(certs_[0]);
  contentLength = sizeof(content);
  EXPECT_EQ(bare.VerifyMessage(signedData.data(), static_cast<DWORD>(signedData.size()), content, &contentLength), 0u);

  // OpenSSL reads the attached message, SHA-1 digest.
  WriteFile(TempPath("attached.p7"), signedData);
  std::string verified;
  // -noverify skips just the check of the certificate chain, for which the command has no root.
  // The signature over the content is still checked, so success means something.
  ASSERT_EQ(RunCommand("openssl cms -verify -noverify -inform DER -in attached.p7 -binary 2>/dev/null", &verified), 0);
  EXPECT_EQ(verified, text);
  std::string printed;
  RunCommand("openssl cms -cmsout -print -inform DER -in attached.p7", &printed);
  EXPECT_NE(printed.find("sha1"), std::string::npos);

  // Detached: OpenSSL checks it against the content.
  Bytes detached = Sign(alice, text, TRUE, TRUE);
  WriteFile(TempPath("detached.p7"), detached);
  WriteFile(TempPath("content.txt"), text);
  EXPECT_EQ(RunCommand("openssl cms -verify -noverify -inform DER -in detached.p7 -content content.txt -binary "
                ">/dev/null 2>&1"),
            0);
  // One added character changes the digest, so the detached signature that matched content.txt
  // must fail for this file. This shows the previous success depended on the content.
  WriteFile(TempPath("tampered.txt"), text + "!");
  EXPECT_NE(RunCommand("openssl cms -verify -noverify -inform DER -in detached.p7 -content tampered.txt -binary "
                ">/dev/null 2>&1"),
            0);

  // A message OpenSSL signed with Alice's key.
  ASSERT_EQ(RunCommand("printf 'openssl signed' > in.txt && openssl cms -sign -nodetach -binary -md sha1 -outform DER "
                "-signer alice.pem -inkey alice.key -in in.txt -out by-openssl.p7"),
            0);
  Bytes byOpenSsl = ReadFile(TempPath("by-openssl.p7"));
  contentLength = sizeof(content);
  // Checks the opposite direction: OpenSSL produced the signature and a holder of the certificate
  // alone reads it.
  EXPECT_EQ(bare.VerifyMessage(byOpenSsl.data(), static_cast<DWORD>(byOpenSsl.size()), content, &contentLength), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(content), contentLength), "openssl signed");
}

// Separates the two failures: CERTIFICATE_E_FAILED for a readable message whose signer is not
// accepted, and CERTIFICATE_E_BAD_DATA for bytes that are not a signed message at all.
TEST_F(CertificateMessage, VerifyRejectsOtherSigners) {
  CCertificate alice = LoadPfx(AlicePfx(), u"pw");
  CCertificate bob = Load(certs_[1]);
  Bytes signedData = Sign(alice, "from Alice", FALSE, TRUE);
  BYTE content[64];
  DWORD contentLength = sizeof(content);
  EXPECT_EQ(bob.VerifyMessage(signedData.data(), static_cast<DWORD>(signedData.size()), content, &contentLength),
            CERTIFICATE_E_FAILED);

  // The last flag leaves the certificate out. Verification then fails even for Alice herself, so
  // the signer's certificate must be in the message.
  Bytes withoutCert = Sign(alice, "no certificate", FALSE, FALSE);
  contentLength = sizeof(content);
  EXPECT_EQ(alice.VerifyMessage(withoutCert.data(), static_cast<DWORD>(withoutCert.size()), content, &contentLength),
            CERTIFICATE_E_FAILED);

  const BYTE junk[] = {0x30, 0x03, 0x02, 0x01, 0x00};
  contentLength = sizeof(content);
  EXPECT_EQ(alice.VerifyMessage(junk, sizeof(junk), content, &contentLength), CERTIFICATE_E_BAD_DATA);
  EXPECT_EQ(alice.VerifyMessage(nullptr, 4, content, &contentLength), CERTIFICATE_E_BAD_ARGUMENT);
  // An envelope is no signed message.
  Bytes envelope = Envelope(bob, "x");
  contentLength = sizeof(content);
  // The type of the message decides before any signer is looked for, which is why this is bad data
  // and not a failed verification.
  EXPECT_EQ(alice.VerifyMessage(envelope.data(), static_cast<DWORD>(envelope.size()), content, &contentLength),
            CERTIFICATE_E_BAD_DATA);
}

// Guards against matching a signer by issuer and serial number alone. The message is consistent
// within itself, since its signature fits the certificate it carries.
TEST_F(CertificateMessage, VerifyRejectsACopyOfIssuerAndSerialWithAnotherKey) {
  // The forger's certificate names Alice's issuer and serial number but carries the forger's key.
  Key forgerKey = RsaKey(1024);
  CertParams wanted;
  wanted.subject = "C=CN,CN=Alice";
  wanted.serial = {0x20};
  wanted.issuer = ca_;
  // The issuer name comes from the real root but the signature is made with the forger's key,
  // because the forger does not have the root's key.
  wanted.issuerKey = forgerKey.get();
  Cert forged = MakeCert(wanted, forgerKey.get());
  const std::string text = "not from Alice";
  BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  // Without flags to the contrary, CMS_sign embeds the signer's certificate and names the signer
  // by issuer and serial number, which here are Alice's.
  CMS_ContentInfo* cms = CMS_sign(forged.get(), forgerKey.get(), nullptr, in, CMS_BINARY);
  BIO_free(in);
  ASSERT_NE(cms, nullptr);
  unsigned char* der = nullptr;
  // With a null pointer as target, i2d allocates the output buffer itself, which is why it is
  // copied and then released with OPENSSL_free.
  int length = i2d_CMS_ContentInfo(cms, &der);
  Bytes message(der, der + length);
  OPENSSL_free(der);
  CMS_ContentInfo_free(cms);

  CCertificate alice = Load(certs_[0]);
  BYTE content[64];
  DWORD contentLength = sizeof(content);
  EXPECT_EQ(alice.VerifyMessage(message.data(), static_cast<DWORD>(message.size()), content, &contentLength),
            CERTIFICATE_E_FAILED);
  // The error code belongs to the thread and later calls may overwrite it, so it is read directly
  // after the verification.
  EXPECT_EQ(GetLastError(), CRYPT_E_NO_TRUSTED_SIGNER);
}

TEST_F(CertificateMessage, SignWithoutKeyOrRoom) {
  CCertificate bare = Load(certs_[0]);
  const BYTE data[] = "x";
  DWORD size = 0;
  // The missing key is reported already for the size query, so a caller learns of it before
  // allocating anything.
  EXPECT_EQ(bare.SignMessage(data, 1, nullptr, &size, FALSE, TRUE), CERTIFICATE_E_NO_KEY);
  // This object has no key either, so the result shows that arguments are checked before the key
  // is looked up.
  EXPECT_EQ(bare.SignMessage(data, 1, nullptr, nullptr, FALSE, TRUE), CERTIFICATE_E_BAD_ARGUMENT);
  CCertificate alice = LoadPfx(AlicePfx(), u"pw");
  ASSERT_EQ(alice.SignMessage(data, 1, nullptr, &size, FALSE, TRUE), 0u);
  Bytes out(size);
  DWORD shortSize = 10;
  EXPECT_EQ(alice.SignMessage(data, 1, out.data(), &shortSize, FALSE, TRUE), CERTIFICATE_E_MORE_DATA);
  // An object that never held a certificate must refuse to sign as well. Which code it returns is
  // left open here.
  CCertificate empty;
  EXPECT_NE(empty.SignMessage(data, 1, nullptr, &size, FALSE, TRUE), 0u);
}

TEST_F(CertificateMessage, SaveToFile) {
  CCertificate alice = Load(certs_[0]);
  EXPECT_EQ(alice.SaveToFile(nullptr), CERTIFICATE_E_BAD_ARGUMENT);
  // A missing directory is reported with the same code as a missing file.
  EXPECT_EQ(alice.SaveToFile(Wide(TempPath("no-such-dir/alice.cer")).c_str()), CERTIFICATE_E_FILE_NOT_FOUND);
  EXPECT_EQ(alice.SaveToFile(Wide(TempPath("alice.cer")).c_str()), 0u);
  // The file holds the plain DER bytes, without PEM framing or Base64.
  EXPECT_EQ(ReadFile(TempPath("alice.cer")), Der(certs_[0]));
  CCertificate empty;
  EXPECT_EQ(empty.SaveToFile(Wide(TempPath("empty.cer")).c_str()), CERTIFICATE_E_FAILED);
  // The failed save must not leave an empty file behind, so the check for a certificate has to
  // come before the file is created.
  EXPECT_NE(access(TempPath("empty.cer").c_str(), F_OK), 0);
}

}  // namespace
