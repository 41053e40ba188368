// The trusted roots: DER files under "./rootcert/" listed in t_root_cert, in one OpenSSL store with
// one reused verification context. Verifications must not run at the same time.
#pragma once

#include <openssl/x509.h>

#include <string>
#include <vector>

#include "deridodazuv/config/RootCertInfo.h"

class CCertificate;

namespace deridodazuv {

class RootCertStore {
 public:
  // Made on first use; it lives until the process ends.
  static RootCertStore& Instance();

  // Builds a new store from the rows whose status is "1"; false for an empty list (store unchanged).
  bool Load(const std::vector<RootCertInfo>& rows);
  // Frees the store and the context.
  void Release();
  bool Verify(X509* certificate);
  bool VerifyCert(CCertificate& certificate);

  RootCertStore(const RootCertStore&) = delete;
  RootCertStore& operator=(const RootCertStore&) = delete;

 private:
  RootCertStore() = default;
  ~RootCertStore();

  X509_STORE* store_ = nullptr;
  X509_STORE_CTX* context_ = nullptr;
};

// "./rootcert/" followed by name, as one DER certificate within its first 4096 bytes; null after
// logging why. A name with a folder part ("/", "\" or "..") is refused like a missing file.
X509* LoadRootCertFile(const std::string& name);
int verify_cb(int ok, X509_STORE_CTX* context);
std::string GetSerialText(X509* certificate);
std::string GetIssuerCommonName(X509* certificate);

}  // namespace deridodazuv
