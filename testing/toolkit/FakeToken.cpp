/*
 * Reads certificates, keys, the trust anchor and the PIN from a folder into one FakeToken. A file
 * that cannot be read is passed over, so LoadToken reports no failure itself: callers see an
 * absent certificate, a null key or an empty PIN.
 */
#include "FakeToken.h"

#include <openssl/pem.h>

#include <cstdio>
#include <fstream>

namespace faketoolkit {

namespace {

struct CertFile {
  const char* chooseType;
  const char* cert;
  const char* key;  // null: none
};

// Order matters: lookups take the first entry of a type, so the SC certificate with a key comes
// before the one without.
const CertFile kCertFiles[] = {
    {"SC", "sc_cert.pem", "sc_key.pem"},
    {"SC", "sm2_cert.pem", nullptr},
    {"EC", "ec_cert.pem", "ec_key.pem"},
};

CertPtr ReadCert(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return nullptr;
  X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  return cert ? CertPtr(cert, X509Free()) : nullptr;
}

KeyPtr ReadKey(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  return key ? KeyPtr(key, PkeyFree()) : nullptr;
}

}  // namespace

FakeToken LoadToken(const std::string& folder) {
  FakeToken token;
  token.trust = StorePtr(X509_STORE_new(), StoreFree());
  std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  // The store takes its own reference, so ca may be released right after.
  if (CertPtr ca = ReadCert(base + "ca.pem")) X509_STORE_add_cert(token.trust.get(), ca.get());
  for (const CertFile& file : kCertFiles) {
    CertPtr cert = ReadCert(base + file.cert);
    if (!cert) continue;
    token.certs.push_back({file.chooseType, cert, file.key ? ReadKey(base + file.key) : nullptr});
  }
  std::ifstream pin(base + "pin.txt");
  std::getline(pin, token.pin);
  return token;
}

}  // namespace faketoolkit
