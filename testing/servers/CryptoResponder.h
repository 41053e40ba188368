// Real cryptographic answers for the fake signing server's business-type requests: a CA, an RSA and an
// SM2 signer, an RSA recipient and a time-stamping authority made with OpenSSL at start-up and written
// out as PEM files for the openssl command line.
#pragma once

#include <atomic>
#include <string>

#include "testing/servers/FakeRequest.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace fakeserver {

class CryptoResponder {
public:
    // The identities and their files in the folder given to Start.
    enum Identity { Ca, RsaSigner, Sm2Signer, Recipient, Tsa, kIdentities };

    CryptoResponder() = default;
    ~CryptoResponder();
    CryptoResponder(const CryptoResponder&) = delete;
    CryptoResponder& operator=(const CryptoResponder&) = delete;

    // Makes the keys and certificates and writes <name>.pem and <name>_key.pem into folder.
    bool Start(const std::string& folder);
    // "<folder>/<name>.pem" and "<folder>/<name>_key.pem".
    std::string CertPath(Identity id) const;
    std::string KeyPath(Identity id) const;
    // The certificate in DER and in one-line Base64.
    std::string CertificateDer(Identity id) const;
    std::string CertificateBase64(Identity id) const;

    // The answer to a business-type request whose type it knows; false for any other.
    bool Answer(const RecordedRequest& request, ScriptedReply* reply) const;

    // Fault knob: time-stamp requests are answered as a success with an empty token.
    void SetEmptyTimeStamps(bool empty) { emptyTimeStamps_ = empty; }

    // Text put before a document's content in the answer of a document operation.
    static const char kDocumentPrefix[];

private:
    bool MakeIdentity(Identity id, const char* commonName, bool sm2, bool timeStamping);
    bool WriteFiles(Identity id) const;

    std::string folder_;
    std::atomic<bool> emptyTimeStamps_{false};
    EVP_PKEY* keys_[kIdentities] = {};
    X509* certs_[kIdentities] = {};
};

}  // namespace fakeserver
