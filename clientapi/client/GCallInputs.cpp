/*
 * Turns the arguments of a call into the bytes and texts a request needs, and lets a certificate
 * decide the digest of the per-call record. Keys and certificates in Base64 both go through
 * DecodeBase64, which sizes the buffer first and trims it to the real count afterwards. No state
 * is kept here; settings come from the client object passed in.
 */
#include "clientapi/client/GCallInputs.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>

#include "clientapi/client/CQivoClientProc.h"
#include "clientapi/codec/Base64.h"
#include "clientapi/codec/fileutil/QivoFileText.h"
#include "clientapi/records/QivoResultCodes.h"

namespace GCallInputs {

namespace {

const char kSm2Oid[] = "1.2.156.10197.1.301";

bool IsSm2Object(const ASN1_OBJECT* object)
{
    if (!object)
        return false;
    char text[64] = {0};
    // The last argument asks for the dotted form, so the comparison does not depend on whether the
    // library has a name for the object.
    OBJ_obj2txt(text, sizeof(text), object, 1);
    return std::strcmp(text, kSm2Oid) == 0;
}

// The curve named in the key's algorithm parameters.
bool HasSm2Curve(X509_PUBKEY* key)
{
    const void* parameter = nullptr;
    int type = 0;
    X509_ALGOR* algorithm = nullptr;
    if (!X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &algorithm, key) || !algorithm)
        return false;
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, &type, &parameter, algorithm);
    if (IsSm2Object(oid))
        return true;
    // The parameter is an object only when its type says so; an RSA key usually carries a null
    // here, which must not be cast.
    return type == V_ASN1_OBJECT && IsSm2Object(static_cast<const ASN1_OBJECT*>(parameter));
}

// A key the library decodes as RSA, DSA, DH or EC (the types that name a certificate's key type).
bool HasKnownKeyType(X509* cert)
{
    // Borrowed from the certificate, so it is not freed here; null when the library cannot decode
    // the key.
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (!key)
        return false;
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
    case EVP_PKEY_DSA:
    case EVP_PKEY_DH:
    case EVP_PKEY_EC:
        return true;
    default:
        return false;
    }
}

}  // namespace

void DigestFromCertificate(const CQivoClientProc& proc, ConfigInfo& record, const char* digestAlg, const char* cert)
{
    if (digestAlg || !proc.m_bP1VerifyParserCert || !cert)
        return;
    std::vector<BYTE> der;
    if (!DecodeBase64(cert, static_cast<int>(std::strlen(cert)), der) || der.empty())
        return;
    // d2i_X509 moves the pointer it is given, so it gets a copy and not the vector's own.
    const unsigned char* p = der.data();
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!x509)
        return;
    // Must be settled before X509_free, since both helpers look inside the certificate. A key type
    // outside the known list also selects the GM digest.
    const bool gm = HasSm2Curve(X509_get_X509_PUBKEY(x509)) || !HasKnownKeyType(x509);
    X509_free(x509);
    record.m_strDigestAlg = gm ? proc.m_strGMDigest : proc.m_strP1VerifyRsaDefDigest;
}

bool DecodeBase64(const char* text, int len, std::vector<BYTE>& out)
{
    out.clear();
    if (!text || len <= 0)
        return false;
    // cap goes in as the room available and comes back as the bytes written: "QUJD" leaves 3 bytes
    // in out.
    int cap = Base64DecodedLength(len);
    out.assign(static_cast<size_t>(cap > 0 ? cap : 1), 0);
    if (!Base64DecodeBuffer(text, len, out.data(), &cap))
        return false;
    out.resize(static_cast<size_t>(cap));
    return true;
}

std::string EncodeBase64(const BYTE* data, size_t len)
{
    if (!data || len == 0)
        return std::string();
    int cap = Base64EncodedLength(static_cast<int>(len), BASE64_FLAG_NOCRLF);
    std::string text(static_cast<size_t>(cap) + 1, '\0');
    if (!Base64EncodeBuffer(data, static_cast<int>(len), &text[0], &cap, BASE64_FLAG_NOCRLF, 1))
        return std::string();
    text.resize(static_cast<size_t>(cap));
    return text;
}

int KeyBytes(CQivoClientProc& proc, const char* key, int form, std::vector<BYTE>& out)
{
    out.clear();
    const int len = key ? static_cast<int>(std::strlen(key)) : 0;
    // DecodeBase64 refuses an empty text, so a null or empty key skips it and succeeds with no
    // bytes.
    if (form == 0) {
        // A text with no alphabet character decodes to no bytes: an empty key.
        if (len > 0 && !DecodeBase64(key, len, out))
            return QIVO_ERR_BASE64_DECODE;
        return QIVO_OK;
    }
    if (form == 1) {
        // An odd digit count still gets a byte for its last digit: 5 digits reserve 2 + 1 + 1 = 4
        // bytes, cut to the real count below.
        out.assign(static_cast<size_t>(len / 2 + len % 2) + 1, 0);
        const int count = proc.HexTextToBytes(key ? key : "", out.data(), nullptr);
        if (count < 0)
            return QIVO_ERR_PARAM;
        out.resize(static_cast<size_t>(count));
        return QIVO_OK;
    }
    if (key)
        out.assign(key, key + len);
    return QIVO_OK;
}

int ReadCertificateText(const CQivoClientProc& proc, const char* certFile, std::string& out)
{
    return QivoFileText(proc.m_strFileSystemCharset).ReadCertificateFile(certFile ? certFile : "", out);
}

}  // namespace GCallInputs
