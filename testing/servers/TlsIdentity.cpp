/*
 * Builds one P-256 key and a self-signed certificate in memory, and gives the certificate out as
 * PEM text or as a file. The constructor fills in the fields and extensions first and signs last,
 * because the signature covers them all. The shared object is never destroyed, so the key and
 * certificate pointers it lends stay valid until the process ends.
 */
#include "testing/servers/TlsIdentity.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace fakeserver {

namespace {

// A value OpenSSL cannot parse yields null, and the certificate then silently goes without that
// extension.
void AddExtension(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Subject and issuer are the same certificate. The "hash" key identifier is computed from its
    // public key, so the key must be set before.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

}  // namespace

const TlsIdentity& TlsIdentity::Shared()
{
    static const TlsIdentity* identity = new TlsIdentity();
    return *identity;
}

TlsIdentity::TlsIdentity()
{
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 0x5157);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 7L * 24 * 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Fake sign server"), -1,
                               -1, 0);
    X509_set_issuer_name(cert_, name);
    AddExtension(cert_, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert_, NID_key_usage, "critical,digitalSignature,keyCertSign");
    AddExtension(cert_, NID_subject_key_identifier, "hash");
    AddExtension(cert_, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3");
    X509_sign(cert_, key_, EVP_sha256());
}

std::string TlsIdentity::CertificatePem() const
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert_);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO, so it is copied before BIO_free.
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    return pem;
}

bool TlsIdentity::WriteCertificate(const std::string& path) const
{
    FILE* file = fopen(path.c_str(), "w");
    if (!file)
        return false;
    const std::string pem = CertificatePem();
    const bool ok = fwrite(pem.data(), 1, pem.size(), file) == pem.size();
    // fclose comes first so the file is closed even after a short write, and a failed flush also
    // counts.
    return fclose(file) == 0 && ok;
}

}  // namespace fakeserver
