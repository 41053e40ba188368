// Certificates, keys, CRLs, PFX files and PKCS #7 messages made with OpenSSL for the certificate
// wrapper tests, and a temporary configuration root.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace cert_test {

typedef std::vector<BYTE> Bytes;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct CrlFree {
  void operator()(X509_CRL* crl) const { X509_CRL_free(crl); }
};
typedef std::unique_ptr<EVP_PKEY, KeyFree> Key;
typedef std::unique_ptr<X509, CertFree> Cert;
typedef std::unique_ptr<X509_CRL, CrlFree> Crl;

Key RsaKey(int bits = 1024);
Key Sm2Key();
Key EcKey(const char* curve = "prime256v1");

// One entry of a distribution point's full name: "URI" with a URL, or "DIR" with a name in
// "C=CN,O=x,CN=y" form (encoded in that order).
typedef std::pair<std::string, std::string> AltName;

// 01 A2 3F.
Bytes DefaultSerial();

struct CertParams {
  std::string subject = "C=CN,O=Test Org,CN=Test Subject";  // encoded in the written order
  const X509* issuer = nullptr;                             // null: self-signed
  EVP_PKEY* issuerKey = nullptr;
  Bytes serial = DefaultSerial();
  long notBeforeSeconds = -86400;  // relative to now
  long notAfterSeconds = 365L * 86400;
  time_t notBeforeAt = 0;  // absolute UTC times, used when not 0
  time_t notAfterAt = 0;
  int keyUsage = -1;  // key-usage bits (low byte first byte, 0x8000 decipher only); -1: none
  bool ca = false;
  std::vector<std::vector<AltName>> distPoints;
  std::string email;  // subject alternative name
};

Cert MakeCert(const CertParams& wanted, EVP_PKEY* key);
Bytes Der(const X509* cert);
std::string Pem(const X509* cert);
std::string Base64Body(const X509* cert, bool lineBreaks);
Bytes Der(const X509_CRL* crl);
std::string Pem(const X509_CRL* crl);
// A CRL of the issuer listing the serials, revoked at revokedAt (seconds since 1970, UTC).
Crl MakeCrl(const X509* issuer, EVP_PKEY* key, const std::vector<Bytes>& serials, time_t revokedAt);
// A PFX with the key and certificate first, then the extra certificates (no keys).
Bytes MakePfx(EVP_PKEY* key, X509* cert, const std::vector<X509*>& extra, const char* password);
// A PFX of certificates in the given order, each with its key when one is given.
Bytes MakePfxOf(const std::vector<std::pair<X509*, EVP_PKEY*>>& entries, const char* password);
// A degenerate PKCS #7 signed-data message carrying the certificates in order.
Bytes MakeBundle(const std::vector<X509*>& certs);

// PEM of a private key (unencrypted).
std::string PemKey(EVP_PKEY* key);

// The temporary configuration root of this test program.
const std::string& TestRoot();
std::string TempPath(const std::string& name);
bool WriteFile(const std::string& path, const Bytes& data);
bool WriteFile(const std::string& path, const std::string& data);
Bytes ReadFile(const std::string& path);
// Runs a shell command in the test root; its exit status and standard output.
int RunCommand(const std::string& command, std::string* output = nullptr);

std::u16string Wide(const std::string& utf8);
std::string Narrow(const char16_t* text);

}  // namespace cert_test
