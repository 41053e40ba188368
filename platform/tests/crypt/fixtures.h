// Certificates, keys, CRLs and PFX files made with OpenSSL for the CryptoAPI tests.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "platform/crypt_cert.h"

namespace crypt_test {

typedef std::vector<BYTE> Bytes;

struct Name {
  // Short name or OID (a leading "+" joins the previous relative name), UTF-8 value; in order.
  std::vector<std::pair<std::string, std::string>> parts;
};

struct CertParams {
  Name subject;
  const X509* issuer = nullptr;  // null: self-signed
  EVP_PKEY* issuerKey = nullptr;
  Bytes serial{0x01, 0xA2, 0x3F};
  long notBeforeDays = -1;  // relative to now
  long notAfterDays = 365;
  int keyUsage = -1;  // first byte of the key-usage bits; -1: none
  bool ca = false;
  std::vector<std::string> crlUrls;  // one distribution point each
  std::string email;                 // subject alternative name
  const EVP_MD* md = nullptr;        // null: SHA-256 (SM3 for SM2 keys)
};

EVP_PKEY* NewRsaKey(int bits = 1024);
EVP_PKEY* NewSm2Key();
EVP_PKEY* NewEcKey(const char* curve);
X509* MakeCert(const CertParams& wanted, EVP_PKEY* key);
Bytes Der(const X509* cert);
Bytes Der(const X509_CRL* crl);
std::string Pem(const X509* cert);
std::string Pem(const X509_CRL* crl);
std::string PemKey(EVP_PKEY* key);
X509_CRL* MakeCrl(const X509* issuer, EVP_PKEY* key, const std::vector<Bytes>& revokedSerials);
// A PFX made with the OpenSSL API (AES-256 and SHA-256 in OpenSSL 3).
Bytes MakePfx(EVP_PKEY* key, X509* cert, const std::vector<X509*>& extra, const char* password);
// A PFX made by the openssl command line with -legacy (RC2-40 certificate bag).
Bytes MakeLegacyPfx(EVP_PKEY* key, X509* cert, const std::string& password);

// The configuration root of this test program (a temporary folder).
const std::string& TestRoot();
std::string TempPath(const std::string& name);
bool WriteFile(const std::string& path, const std::string& data);
bool WriteFile(const std::string& path, const Bytes& data);
Bytes ReadFile(const std::string& path);
// Runs a shell command; its exit status.
int Run(const std::string& command);

std::string Narrow(const std::u16string& text);
std::u16string Wide(const std::string& text);

}  // namespace crypt_test
