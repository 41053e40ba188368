// The fake toolkit's cryptography, all from OpenSSL: attached CMS signatures and envelopes, password
// file encryption as `openssl enc -nosalt` makes it, certificate items and Base64.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>

namespace faketoolkit {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using CertPtr = std::shared_ptr<X509>;
using KeyPtr = std::shared_ptr<EVP_PKEY>;
using StorePtr = std::shared_ptr<X509_STORE>;

std::string Base64Encode(const std::string& bytes);
// Skips line breaks and blanks; none for anything else that is not Base64.
std::optional<std::string> Base64Decode(const std::string& text);

// DER of an attached signature over content.
std::optional<std::string> SignAttached(X509* cert, EVP_PKEY* key, const std::string& content);

struct Verified {
  std::string content;
  CertPtr signer;
};
// A DER or Base64 attached signature whose signer chains to the store.
std::optional<Verified> VerifyAttached(const std::string& signature, X509_STORE* trust);

// DER of an enveloped-data structure for cert (AES-128-CBC).
std::optional<std::string> EnvelopeFor(X509* cert, const std::string& content);
std::optional<std::string> OpenEnvelope(const std::string& envelope, X509* cert, EVP_PKEY* key);

// symmAlg "DES3", "AES" or "SM4"; hashAlg "SHA1", "SHA256" or "SM3" derives key and IV from the password
// as EVP_BytesToKey does without salt.
bool KnownAlgorithms(const std::string& hashAlg, const std::string& symmAlg);
std::optional<std::string> PasswordCipher(const std::string& hashAlg, const std::string& symmAlg,
                                          const std::string& password, const std::string& input, bool encrypt);

// Items of a certificate: -1 Base64 DER, 0 subject DN, 1 issuer DN, 2 serial number (hex), 5 and 6
// validity (YYYYMMDDhhmmss UTC), 9 common name; none for another item.
std::optional<std::string> CertItem(X509* cert, int item);
// "RSA" or "SM2" (an EC key on the SM2 curve); "" otherwise.
std::string KeyAlgorithm(X509* cert);

}  // namespace faketoolkit
