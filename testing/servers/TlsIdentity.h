// A key and self-signed certificate made at start-up, naming localhost and 127.0.0.1-3.
#pragma once

#include <string>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace fakeserver {

class TlsIdentity {
public:
    // One identity per process, shared by every server so one CA file trusts them all.
    static const TlsIdentity& Shared();

    EVP_PKEY* Key() const { return key_; }
    X509* Certificate() const { return cert_; }
    std::string CertificatePem() const;
    bool WriteCertificate(const std::string& path) const;

private:
    TlsIdentity();
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
};

}  // namespace fakeserver
