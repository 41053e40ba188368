/*
 * Plays a signing service with real cryptography from OpenSSL. Start makes a test CA and the
 * identities it signs, keeps them in keys_ and certs_ and writes them as PEM files; it must
 * succeed before Answer is used. Answer picks a handler by the businesstype header, runs it on the
 * request body with those keys, and wraps the outcome with Success or Failure. Helpers signal
 * failure by an empty string, false or null, which the handlers turn into an error code in the
 * reply headers.
 */
#include "testing/servers/CryptoResponder.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "testing/child/CryptoGate.h"

namespace fakeserver {

// Put before the unchanged body by the document conversions, so a test can tell that the request
// went through here and what was sent.
const char CryptoResponder::kDocumentPrefix[] = "DOCUMENT-RESULT:";

namespace {

// Base names of the PEM files, indexed by Identity; the order must follow the enumerators or files
// get the wrong names.
const char* const kNames[] = {"ca", "rsa_signer", "sm2_signer", "recipient", "tsa"};

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The BIO reads data in place without copying, so the string must outlive it.
BioPtr MemoryBio(const std::string& data)
{
    return BioPtr(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())), &BIO_free);
}

std::string BioText(BIO* bio)
{
    // p points into the BIO's own buffer, hence the copy into a string and no free.
    char* p = nullptr;
    const long n = BIO_get_mem_data(bio, &p);
    return n > 0 ? std::string(p, static_cast<size_t>(n)) : std::string();
}

std::string Base64(const std::string& bytes)
{
    if (bytes.empty())
        return std::string();
    // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock writes:
    // 5 bytes need 4 * 2 + 1 = 9, and n is 8. The output has no line breaks, so it fits in a
    // header.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(n));
    return text;
}

// Line breaks and spaces are removed first, then the length must be a multiple of 4. out is
// written only on success; empty input succeeds with an empty result.
bool DecodeBase64(const std::string& text, std::string* out)
{
    std::string clean;
    for (char c : text)
        if (c != '\r' && c != '\n' && c != ' ')
            clean += c;
    if (clean.size() % 4 != 0)
        return false;
    std::string bytes(clean.size() / 4 * 3 + 1, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&bytes[0]),
                                  reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0)
        return false;
    // EVP_DecodeBlock counts padding as zero bytes: "QUI=" gives 3, and taking off one leaves the
    // two bytes "AB".
    size_t pad = 0;
    if (!clean.empty() && clean.back() == '=')
        pad = clean.size() >= 2 && clean[clean.size() - 2] == '=' ? 2 : 1;
    bytes.resize(static_cast<size_t>(n) - pad);
    *out = bytes;
    return true;
}

ScriptedReply Success(const std::string& body)
{
    ScriptedReply reply;
    reply.headers = {{"Content-Type", "application/octet-stream"},
                     {"errorcode", "0"},
                     {"errormsg", ""},
                     {"Connection", "Keep-Alive"}};
    reply.body = body;
    return reply;
}

// The status and body stay at ScriptedReply's defaults, so a client recognises the failure by
// errorcode. The text is sent as Base64.
ScriptedReply Failure(const std::string& code, const std::string& text)
{
    ScriptedReply reply;
    reply.headers = {{"errorcode", code}, {"errormsg", Base64(text)}, {"Connection", "Keep-Alive"}};
    return reply;
}

// Ignores case and takes a missing name as SHA1. Null means unknown, which applytsa replaces by
// SHA256 and digest reports as an error.
const EVP_MD* DigestByName(const std::string& name)
{
    if (strcasecmp(name.c_str(), "SM3") == 0)
        return EVP_sm3();
    if (strcasecmp(name.c_str(), "SHA256") == 0)
        return EVP_sha256();
    if (strcasecmp(name.c_str(), "SHA1") == 0 || name.empty())
        return EVP_sha1();
    return nullptr;
}

std::string Digest(const EVP_MD* md, const std::string& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    return std::string(reinterpret_cast<char*>(out), n);
}

// Takes ownership of cms and frees it, so callers can pass the result of CMS_sign or CMS_encrypt
// directly. Null or a failed encoding gives an empty string.
std::string CmsDer(CMS_ContentInfo* cms)
{
    std::string der;
    if (!cms)
        return der;
    // With p null, i2d allocates the buffer, which has to be freed here.
    unsigned char* p = nullptr;
    const int n = i2d_CMS_ContentInfo(cms, &p);
    if (n > 0)
        der.assign(reinterpret_cast<char*>(p), static_cast<size_t>(n));
    OPENSSL_free(p);
    CMS_ContentInfo_free(cms);
    return der;
}

// The symmetric cipher of a request: DES3 by name, SM4-CBC otherwise; a zero IV.
const EVP_CIPHER* SymmCipher(const std::string& symmAlg)
{
    if (strcasecmp(symmAlg.c_str(), "DES3") == 0 || strcasecmp(symmAlg.c_str(), "3DES") == 0)
        return EVP_des_ede3_cbc();
    return EVP_sm4_cbc();
}

// Encrypts or decrypts in CBC mode with the cipher's default padding. out is left alone on
// failure, for instance when decryption meets wrong padding.
bool Symm(const EVP_CIPHER* cipher, const std::string& key, const std::string& in, bool encrypt, std::string* out)
{
    // OpenSSL reads the key without knowing its length, so a short one would be overrun: DES3
    // needs 24 bytes, SM4 16.
    if (key.size() != static_cast<size_t>(EVP_CIPHER_get_key_length(cipher)))
        return false;
    unsigned char iv[EVP_MAX_IV_LENGTH] = {0};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // Padding adds at most one block of 16 bytes, so 32 spare bytes suffice. For 20 bytes under
    // SM4, the update writes 16, the final call another 16, and the result is cut to 32.
    std::string result(in.size() + 32, '\0');
    int n = 0, m = 0;
    if (!EVP_CipherInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv,
                           encrypt ? 1 : 0) ||
        !EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&result[0]), &n,
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) ||
        !EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&result[n]), &m))
        return false;
    result.resize(static_cast<size_t>(n + m));
    *out = result;
    return true;
}

}  // namespace

CryptoResponder::~CryptoResponder()
{
    for (int i = 0; i < kIdentities; ++i) {
        EVP_PKEY_free(keys_[i]);
        X509_free(certs_[i]);
    }
}

// Makes a key and a certificate signed by the CA, then writes both to files. Ca must come first,
// because the others take their issuer name and signing key from it. Key and certificate are
// stored in the members as soon as they exist, so an early return leaves them to the destructor.
bool CryptoResponder::MakeIdentity(Identity id, const char* commonName, bool sm2, bool timeStamping)
{
    // The RSA size is read as a size_t from variable arguments, so the cast is required.
    keys_[id] = sm2 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2") : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA",
                                                                                       static_cast<size_t>(2048));
    if (!keys_[id])
        return false;
    X509* cert = X509_new();
    certs_[id] = cert;
    // The value 2 stands for X.509 version 3, which the extensions below require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1000 + id);
    // Valid from an hour ago, so a checker whose clock runs slightly behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
    X509_set_pubkey(cert, keys_[id]);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    const bool isCa = id == Ca;
    X509* issuer = isCa ? cert : certs_[Ca];
    // The CA is its own issuer, so its subject name must already be filled in when it is copied
    // here.
    X509_set_issuer_name(cert, X509_get_subject_name(issuer));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The subject key identifier "hash" is computed from the public key of cert, so the key has to
    // be set before the extensions are built.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::vector<std::pair<int, const char*>> extensions = {
        {NID_basic_constraints, isCa ? "critical,CA:TRUE" : "critical,CA:FALSE"},
        {NID_subject_key_identifier, "hash"},
        {NID_key_usage, isCa ? "critical,keyCertSign,cRLSign"
                             : timeStamping ? "critical,digitalSignature" : "critical,digitalSignature,keyEncipherment"}};
    // OpenSSL accepts a time stamp signer only with this extended usage, marked critical, and with
    // a key usage limited to signing. That is why keyEncipherment is left out above for this
    // identity.
    if (timeStamping)
        extensions.push_back({NID_ext_key_usage, "critical,timeStamping"});
    for (const auto& e : extensions) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, e.first, e.second);
        if (!ext)
            return false;
        // X509_add_ext stores a copy, so ext is freed here.
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signing comes last, as it covers all the fields set above. The CA's RSA key signs the SM2
    // certificate too.
    return X509_sign(cert, keys_[Ca], EVP_sha256()) > 0 && WriteFiles(id);
}

// The private key is written without encryption, so whoever loads the file needs no password.
bool CryptoResponder::WriteFiles(Identity id) const
{
    FILE* certFile = std::fopen(CertPath(id).c_str(), "w");
    FILE* keyFile = std::fopen(KeyPath(id).c_str(), "w");
    bool ok = certFile && keyFile && PEM_write_X509(certFile, certs_[id]) &&
              PEM_write_PrivateKey(keyFile, keys_[id], nullptr, nullptr, 0, nullptr, nullptr);
    // fclose stands before ok so that the file is closed even after a failure; its result counts
    // because buffered data may fail to be written only then.
    if (certFile)
        ok = std::fclose(certFile) == 0 && ok;
    if (keyFile)
        ok = std::fclose(keyFile) == 0 && ok;
    return ok;
}

// The folder must exist, as fopen does not create it. The chain stops at the first identity that
// fails, leaving the earlier files in place.
bool CryptoResponder::Start(const std::string& folder)
{
    folder_ = folder;
    return MakeIdentity(Ca, "Fake Test CA", false, false) && MakeIdentity(RsaSigner, "RSA Signer", false, false) &&
           MakeIdentity(Sm2Signer, "SM2 Signer", true, false) && MakeIdentity(Recipient, "RSA Recipient", false, false) &&
           MakeIdentity(Tsa, "Test TSA", false, true);
}

std::string CryptoResponder::CertPath(Identity id) const
{
    return folder_ + "/" + kNames[id] + ".pem";
}

std::string CryptoResponder::KeyPath(Identity id) const
{
    return folder_ + "/" + kNames[id] + "_key.pem";
}

// Returns an empty string when the encoding fails.
std::string CryptoResponder::CertificateDer(Identity id) const
{
    unsigned char* p = nullptr;
    const int n = i2d_X509(certs_[id], &p);
    std::string der(n > 0 ? std::string(reinterpret_cast<char*>(p), static_cast<size_t>(n)) : std::string());
    OPENSSL_free(p);
    return der;
}

std::string CryptoResponder::CertificateBase64(Identity id) const
{
    return Base64(CertificateDer(id));
}

// Returns false and leaves reply untouched for a businesstype it does not know. When the operation
// itself fails it still returns true, with the error in the reply.
bool CryptoResponder::Answer(const RecordedRequest& request, ScriptedReply* reply) const
{
    // Held until the function returns, so it spans whichever handler runs.
    const auto gate = testchild::CryptoGate::Use();
    const std::string type = request.Header("businesstype");
    const std::string& body = request.body;
    using Handler = std::function<ScriptedReply()>;
    const auto sign = [&](bool detached) {
        BioPtr in = MemoryBio(body);
        // CMS_BINARY keeps the body byte for byte instead of converting line ends; CMS_DETACHED
        // leaves the content out of the signature message.
        const unsigned flags = CMS_BINARY | (detached ? CMS_DETACHED : 0u);
        const std::string der = CmsDer(CMS_sign(certs_[RsaSigner], keys_[RsaSigner], nullptr, in.get(), flags));
        return der.empty() ? Failure("10701001", "sign failed") : Success(der);
    };
    const auto p1sign = [&]() {
        // SM3 selects the SM2 key; any other digest name, or none, means RSA with SHA256.
        const bool sm2 = strcasecmp(request.Header("digestalg").c_str(), "SM3") == 0;
        EVP_PKEY* key = keys_[sm2 ? Sm2Signer : RsaSigner];
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        size_t n = 0;
        const EVP_MD* md = sm2 ? EVP_sm3() : EVP_sha256();
        // The first EVP_DigestSign has no buffer and only reports the largest possible size. The
        // second signs and sets the real length, which can be smaller for SM2, hence the resize.
        if (!EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) ||
            !EVP_DigestSign(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(body.data()), body.size()))
            return Failure("10701002", "p1sign failed");
        std::string sig(n, '\0');
        if (!EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(&sig[0]), &n,
                            reinterpret_cast<const unsigned char*>(body.data()), body.size()))
            return Failure("10701002", "p1sign failed");
        sig.resize(n);
        return Success(sig);
    };
    const auto envelop = [&]() {
        STACK_OF(X509)* recipients = sk_X509_new_null();
        sk_X509_push(recipients, certs_[Recipient]);
        BioPtr in = MemoryBio(body);
        const std::string der = CmsDer(CMS_encrypt(recipients, in.get(), EVP_des_ede3_cbc(), CMS_BINARY));
        // Frees only the stack; the certificate in it still belongs to certs_.
        sk_X509_free(recipients);
        return der.empty() ? Failure("10701003", "envelope failed") : Success(der);
    };
    const auto decryptEnvelop = [&]() {
        BioPtr in = MemoryBio(body);
        CMS_ContentInfo* cms = d2i_CMS_bio(in.get(), nullptr);
        BioPtr out(BIO_new(BIO_s_mem()), &BIO_free);
        // Opens messages encrypted for Recipient, such as those envelop makes. cms is null when
        // the body is not valid CMS.
        const bool ok = cms && CMS_decrypt(cms, keys_[Recipient], certs_[Recipient], nullptr, out.get(), CMS_BINARY);
        CMS_ContentInfo_free(cms);
        return ok ? Success(BioText(out.get())) : Failure("10701004", "decrypt failed");
    };
    const auto applyTsa = [&]() {
        // Lets a test get a reply that reports success but carries no token.
        if (emptyTimeStamps_)
            return Success("");
        // With datatype "digest" the body is already the hash and is declared as SHA256, whatever
        // digestalg says, so it must be 32 bytes long for a token to be issued. Otherwise the body
        // is hashed here.
        const bool isDigest = request.Header("datatype") == "digest";
        const EVP_MD* md = isDigest ? EVP_sha256() : DigestByName(request.Header("digestalg"));
        if (!md)
            md = EVP_sha256();
        const std::string imprint = isDigest ? body : Digest(md, body);
        TS_REQ* req = TS_REQ_new();
        TS_MSG_IMPRINT* mi = TS_MSG_IMPRINT_new();
        X509_ALGOR* alg = X509_ALGOR_new();
        X509_ALGOR_set0(alg, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr);
        // The setters for the algorithm and the imprint store copies, so alg and mi are freed
        // separately below.
        TS_MSG_IMPRINT_set_algo(mi, alg);
        TS_MSG_IMPRINT_set_msg(mi, reinterpret_cast<unsigned char*>(const_cast<char*>(imprint.data())),
                               static_cast<int>(imprint.size()));
        TS_REQ_set_version(req, 1);
        TS_REQ_set_msg_imprint(req, mi);
        // Asks for the signer's certificate inside the token; verifytsa supplies none itself and
        // could not find the signer without it.
        TS_REQ_set_cert_req(req, 1);
        X509_ALGOR_free(alg);
        TS_MSG_IMPRINT_free(mi);
        // TS_RESP_create_response reads an encoded request from a BIO, so the request is
        // serialised first.
        BioPtr reqBio(BIO_new(BIO_s_mem()), &BIO_free);
        i2d_TS_REQ_bio(reqBio.get(), req);
        TS_REQ_free(req);
        TS_RESP_CTX* ctx = TS_RESP_CTX_new();
        TS_RESP_CTX_set_signer_cert(ctx, certs_[Tsa]);
        TS_RESP_CTX_set_signer_key(ctx, keys_[Tsa]);
        ASN1_OBJECT* policy = OBJ_txt2obj("1.2.3.4.1", 1);
        // The request names no policy, so the token carries this default.
        TS_RESP_CTX_set_def_policy(ctx, policy);
        ASN1_OBJECT_free(policy);
        // The context refuses digests that were not added; these three are the ones DigestByName
        // can return.
        TS_RESP_CTX_add_md(ctx, EVP_sha1());
        TS_RESP_CTX_add_md(ctx, EVP_sha256());
        TS_RESP_CTX_add_md(ctx, EVP_sm3());
        TS_RESP* resp = TS_RESP_create_response(ctx, reqBio.get());
        TS_RESP_CTX_free(ctx);
        std::string der;
        // The token belongs to resp, so it is encoded before resp is freed. A refused request
        // gives a response without a token, which leaves der empty and ends in Failure.
        PKCS7* token = resp ? TS_RESP_get_token(resp) : nullptr;
        if (token) {
            unsigned char* p = nullptr;
            const int n = i2d_PKCS7(token, &p);
            if (n > 0)
                der.assign(reinterpret_cast<char*>(p), static_cast<size_t>(n));
            OPENSSL_free(p);
        }
        TS_RESP_free(resp);
        return der.empty() ? Failure("10701005", "time stamp failed") : Success(der);
    };
    const auto verifyTsa = [&]() {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(body.data());
        PKCS7* token = d2i_PKCS7(nullptr, &p, static_cast<long>(body.size()));
        TS_VERIFY_CTX* ctx = TS_VERIFY_CTX_new();
        X509_STORE* store = X509_STORE_new();
        X509_STORE_add_cert(store, certs_[Ca]);
        // Checks the signature and the signer's chain to the test CA. The imprint is not compared
        // with any data, as the request carries only the token.
        TS_VERIFY_CTX_set_flags(ctx, TS_VFY_SIGNATURE | TS_VFY_SIGNER);
        // The context takes over the store and frees it, so there is no separate X509_STORE_free.
        TS_VERIFY_CTX_set_store(ctx, store);
        const bool ok = token && TS_RESP_verify_token(ctx, token) == 1;
        TS_VERIFY_CTX_free(ctx);
        PKCS7_free(token);
        return ok ? Success("1") : Failure("10701006", "time stamp token rejected");
    };
    const auto digest = [&]() {
        const EVP_MD* md = DigestByName(request.Header("digestalg"));
        return md ? Success(Digest(md, body)) : Failure("10701007", "unknown digest");
    };
    // The key travels as Base64 in the symmkeyinfo header and the data as the raw body. A key of
    // the wrong length is reported as a cipher failure.
    const auto symm = [&](bool encrypt) {
        std::string key;
        if (!DecodeBase64(request.Header("symmkeyinfo"), &key))
            return Failure("10701008", "bad key");
        std::string out;
        if (!Symm(SymmCipher(request.Header("symmalg")), key, body, encrypt, &out))
            return Failure("10701008", "cipher failed");
        return Success(out);
    };
    const auto random = [&]() {
        // The length comes from the header or, without one, from the body as decimal text. atoi
        // gives 0 for text that is not a number, so "abc" is refused like 0, while "16" returns 16
        // bytes.
        const std::string length = request.Header("randomlength");
        const int n = std::atoi(length.empty() ? body.c_str() : length.c_str());
        if (n <= 0 || n > 4096)
            return Failure("10701009", "bad length");
        std::string bytes(static_cast<size_t>(n), '\0');
        RAND_bytes(reinterpret_cast<unsigned char*>(&bytes[0]), n);
        return Success(bytes);
    };
    const auto document = [&]() { return Success(std::string(kDocumentPrefix) + body); };
    // Built anew for each request, since the handlers refer to the locals above and must not
    // outlive this call. Lookup is by exact name, including case.
    const std::map<std::string, Handler> handlers = {
        {"attachsign", [&] { return sign(false); }},
        {"detachsign", [&] { return sign(true); }},
        {"p1sign", p1sign},
        {"envelop", envelop},
        {"decryptenvelop", decryptEnvelop},
        {"applytsa", applyTsa},
        {"verifytsa", verifyTsa},
        {"digest", digest},
        {"symmencrypt", [&] { return symm(true); }},
        {"symmdecrypt", [&] { return symm(false); }},
        {"generateRandom", random},
        {"wordtopdf", document},
        {"pdftoofd", document},
        {"ofdtopdf", document},
        {"htmlToPdfByMap", document},
    };
    const auto it = handlers.find(type);
    if (it == handlers.end())
        return false;
    *reply = it->second();
    return true;
}

}  // namespace fakeserver
