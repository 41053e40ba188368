/*
 * Tests the private-key side of CCertificate: key container details, raw RSA export, signing, and
 * the choice of key when the held certificate has none. Each test creates its keys and
 * certificates with OpenSSL, loads them as DER, as a PFX or from a store context, and judges the
 * outcome against the original OpenSSL key rather than against the class itself. Signatures come
 * back least significant byte first, so VerifiesSha1 reverses them before OpenSSL checks them.
 */
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "certificate/object/Certificate.h"
#include "certificate/tests/helpers/CertFixtures.h"
#include "platform/crypt_key.h"
#include "platform/crypt_store.h"
#include "platform/debug.h"

namespace {

using namespace cert_test;

// DER holds just the public certificate, so an object made here has no private key to find.
CCertificate Load(X509* x509) {
  Bytes der = Der(x509);
  return CCertificate(der.data(), static_cast<DWORD>(der.size()), nullptr);
}

// The password is fixed, so the PFX passed in must have been made with "pw".
CCertificate LoadPfx(const Bytes& pfx) { return CCertificate(pfx.data(), static_cast<DWORD>(pfx.size()), u"pw"); }

// A big-number parameter of an RSA key, least significant byte first, padded to length.
Bytes LittleEndian(EVP_PKEY* key, const char* name, DWORD length) {
  // Starting from null makes OpenSSL allocate the number, which is then freed here.
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key, name, &bn);
  Bytes out(length);
  // Padding puts zeros at the high end, so a component that happens to be short still matches the
  // fixed-width field of the key blob.
  BN_bn2lebinpad(bn, out.data(), static_cast<int>(length));
  BN_free(bn);
  return out;
}

// Takes the signature by value, so reversing it leaves the caller's bytes as they were.
bool VerifiesSha1(EVP_PKEY* key, const std::string& data, Bytes signature) {
  std::reverse(signature.begin(), signature.end());  // to big-endian PKCS #1
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, signature.data(), signature.size(), reinterpret_cast<const BYTE*>(data.data()),
                             data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// Calls twice: with a null buffer to learn the size, then with a buffer of that size. A failure in
// the first call returns no bytes and keeps its code in result; after the second, the vector is
// cut to the length reported.
Bytes SignData(CCertificate& cert, const std::string& data, DWORD* result) {
  DWORD length = 0;
  *result = cert.SignData(reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), nullptr,
                          &length);
  if (*result) return Bytes();
  Bytes signature(length);
  *result = cert.SignData(reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()),
                          signature.data(), &length);
  signature.resize(length);
  return signature;
}

TEST(CertificateKey, ProviderInformationAndExportOfAPfxKey) {
  Key key = RsaKey(2048);
  Cert x509 = MakeCert(CertParams(), key.get());
  CCertificate cert = LoadPfx(MakePfx(key.get(), x509.get(), {}, "pw"));
  ASSERT_EQ(cert.IsLoaded(), 1);
  std::u16string container = cert.GetKeyContainerName();
  EXPECT_FALSE(container.empty());
  EXPECT_EQ(std::u16string(cert.GetProviderName()), SOFTWARE_PROV_W);
  // An RSA key from a PFX is imported as the exchange key.
  EXPECT_EQ(cert.GetKeySpec(), static_cast<DWORD>(AT_KEYEXCHANGE));

  RsaPrivateKeyParts parts{};
  ASSERT_EQ(cert.ExportPrivateKey(&parts), 0u);
  const KeyPart* order[] = {&parts.modulus,   &parts.prime1,      &parts.prime2,         &parts.exponent1,
                            &parts.exponent2, &parts.coefficient, &parts.privateExponent};
  // For a 2048-bit key the modulus and private exponent take 256 bytes and the five other parts
  // half of that, 1152 bytes in all.
  const DWORD lengths[] = {256, 128, 128, 128, 128, 128, 256};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(order[i]->length, lengths[i]) << i;
    if (i) {
      // Each part must start exactly where the one before it ends, which shows that the view
      // points into one continuous blob.
      EXPECT_EQ(order[i]->data, order[i - 1]->data + order[i - 1]->length) << i;
    }
  }
  // Each part is the key's own component, least significant byte first.
  const char* names[] = {OSSL_PKEY_PARAM_RSA_N,          OSSL_PKEY_PARAM_RSA_FACTOR1,
                         OSSL_PKEY_PARAM_RSA_FACTOR2,    OSSL_PKEY_PARAM_RSA_EXPONENT1,
                         OSSL_PKEY_PARAM_RSA_EXPONENT2,  OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
                         OSSL_PKEY_PARAM_RSA_D};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(Bytes(order[i]->data, order[i]->data + order[i]->length), LittleEndian(key.get(), names[i], lengths[i]))
        << names[i];
  }
  // The modulus follows the 20-byte blob header.
  EXPECT_EQ(order[0]->data[-8], 0x00);  // bit length 2048 = 0x00000800 at byte 12
  EXPECT_EQ(order[0]->data[-7], 0x08);

  // A null view makes no platform call.
  platform::ClearDebugOutput();
  EXPECT_EQ(cert.ExportPrivateKey(nullptr), CERTIFICATE_E_BAD_ARGUMENT);
  EXPECT_TRUE(platform::DebugOutput().empty());

  // Release wipes the key buffer the view points into.
  BYTE* modulus = parts.modulus.data;
  cert.Release();
  EXPECT_TRUE(std::all_of(modulus, modulus + 256, [](BYTE b) { return b == 0; }));
}

// Without a key the text getters return empty strings rather than null, and the key specification
// is 0. Exporting and signing give the same no-key code for a loaded certificate and for an object
// that holds none.
TEST(CertificateKey, CertificateWithoutKey) {
  Key key = RsaKey(1024);
  Cert x509 = MakeCert(CertParams(), key.get());
  CCertificate cert = Load(x509.get());
  EXPECT_EQ(std::u16string(cert.GetKeyContainerName()), u"");
  EXPECT_EQ(std::u16string(cert.GetProviderName()), u"");
  EXPECT_EQ(cert.GetKeySpec(), 0u);
  RsaPrivateKeyParts parts{};
  EXPECT_EQ(cert.ExportPrivateKey(&parts), CERTIFICATE_E_NO_KEY);
  DWORD result = 0;
  SignData(cert, "data", &result);
  EXPECT_EQ(result, CERTIFICATE_E_NO_KEY);
  CCertificate empty;
  SignData(empty, "data", &result);
  EXPECT_EQ(result, CERTIFICATE_E_NO_KEY);
  EXPECT_EQ(empty.ExportPrivateKey(&parts), CERTIFICATE_E_NO_KEY);
}

TEST(CertificateKey, KeyThatMayNotBeExported) {
  Key key = RsaKey(1024);
  Cert x509 = MakeCert(CertParams(), key.get());
  Bytes pfx = MakePfx(key.get(), x509.get(), {}, "pw");
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
  // Flags of 0 leave out the exportable option, so the provider will use this key but refuse to
  // give it out.
  HCERTSTORE store = PFXImportCertStore(&blob, u"pw", 0);
  ASSERT_NE(store, nullptr);
  PCCERT_CONTEXT context = CertEnumCertificatesInStore(store, nullptr);
  ASSERT_NE(context, nullptr);
  CCertificate cert(context);
  // The context and store are released before the object is used, so it must hold its own
  // reference to the certificate.
  CertFreeCertificateContext(context);
  CertCloseStore(store, 0);

  // Marks the view beforehand, so a failed export that changed the pointer or length would be
  // noticed.
  BYTE marker = 0x5A;
  RsaPrivateKeyParts parts{};
  parts.modulus.data = &marker;
  parts.modulus.length = 1;
  EXPECT_EQ(cert.ExportPrivateKey(&parts), CERTIFICATE_E_NOT_EXPORTABLE);
  EXPECT_EQ(parts.modulus.data, &marker);
  EXPECT_EQ(parts.modulus.length, 1u);
  // Signing needs no export.
  DWORD result = 0;
  Bytes signature = SignData(cert, "sign me", &result);
  EXPECT_EQ(result, 0u);
  EXPECT_TRUE(VerifiesSha1(key.get(), "sign me", signature));
}

TEST(CertificateKey, SignDataLengthThenSignature) {
  Key key = RsaKey(1024);
  Cert x509 = MakeCert(CertParams(), key.get());
  CCertificate cert = LoadPfx(MakePfx(key.get(), x509.get(), {}, "pw"));
  const std::string data = "data to sign";
  DWORD length = 0;
  ASSERT_EQ(cert.SignData(reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), nullptr,
                          &length),
            0u);
  // An RSA signature is as long as the modulus: 1024 bits give 128 bytes.
  EXPECT_EQ(length, 128u);
  DWORD result = 0;
  Bytes signature = SignData(cert, data, &result);
  ASSERT_EQ(result, 0u);
  ASSERT_EQ(signature.size(), 128u);
  EXPECT_TRUE(VerifiesSha1(key.get(), data, signature));
  // Altered data has to fail, which proves that the check above can tell a wrong signature from a
  // right one.
  EXPECT_FALSE(VerifiesSha1(key.get(), data + "x", signature));

  // A short buffer is not written past its end.
  BYTE small[17];
  std::memset(small, 0xCC, sizeof(small));
  // Declares 16 of the 17 bytes; the last one keeps its 0xCC unless the call writes beyond the
  // declared length.
  DWORD smallLength = 16;
  EXPECT_NE(cert.SignData(reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), small,
                          &smallLength),
            0u);
  EXPECT_EQ(small[16], 0xCC);
  EXPECT_EQ(cert.SignData(reinterpret_cast<const BYTE*>(data.data()), 1, nullptr, nullptr), CERTIFICATE_E_BAD_ARGUMENT);
}

// Both certificates share subject, serial number and key and differ in their end date. Once the
// first has lost its key link, signing can succeed only by way of the second one in the PFX store.
TEST(CertificateKey, SignDataFallsBackToTheSameCertificateInThePfxStore) {
  Key key = RsaKey(1024);
  CertParams wanted;
  Cert first = MakeCert(wanted, key.get());
  wanted.notAfterSeconds += 86400;  // the same certificate, issued again
  Cert again = MakeCert(wanted, key.get());
  CCertificate cert = LoadPfx(MakePfxOf({{first.get(), key.get()}, {again.get(), key.get()}}, "pw"));
  ASSERT_EQ(Der(first.get()).size(), cert.GetEncoded(nullptr, 0));
  // The held certificate loses its key link.
  ASSERT_TRUE(CertSetCertificateContextProperty(cert.GetContext(), CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr));
  DWORD result = 0;
  Bytes signature = SignData(cert, "fallback", &result);
  ASSERT_EQ(result, 0u);
  EXPECT_TRUE(VerifiesSha1(key.get(), "fallback", signature));
}

TEST(CertificateKey, SignDataNeverUsesTheKeyOfACertificateThatOnlySharesTheSerial) {
  Key mine = RsaKey(1024);
  Key other = RsaKey(1024);
  CertParams wanted;
  wanted.serial = {0x42};
  Cert held = MakeCert(wanted, mine.get());
  // Same issuer name and serial number, another key.
  wanted.subject = "C=CN,CN=Someone Else";
  // The held certificate is self-signed, so its subject is also its issuer name. Naming it as
  // issuer here, with serial 0x42 carried over in wanted, gives both certificates the same issuer
  // and serial pair.
  wanted.issuer = held.get();
  wanted.issuerKey = other.get();
  Cert stranger = MakeCert(wanted, other.get());
  // Only the stranger's key is in the PFX.
  CCertificate cert = LoadPfx(MakePfxOf({{held.get(), nullptr}, {stranger.get(), other.get()}}, "pw"));
  ASSERT_EQ(cert.GetEncoded(nullptr, 0), Der(held.get()).size());
  DWORD result = 0;
  Bytes signature = SignData(cert, "must not be signed", &result);
  // A lookup by issuer and serial alone would find the stranger and sign with its key; the
  // expected answer is that there is no key.
  EXPECT_EQ(result, CERTIFICATE_E_NO_KEY);
  EXPECT_TRUE(signature.empty());
}

}  // namespace
