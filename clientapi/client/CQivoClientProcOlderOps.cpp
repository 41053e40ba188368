// The older server operations of the client object: argument checks, local digests and short chains
// mapped onto the request engines with fixed request codes.
#include "clientapi/client/CQivoClientProc.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "clientapi/client/EngineReply.h"
#include "clientapi/codec/Base64.h"
#include "clientapi/codec/Sha1.h"
#include "clientapi/codec/Sm3.h"
#include "clientapi/records/QivoResultCodes.h"

namespace {

// Raw digest lengths in bytes: SHA-1 gives 160 bits, so 20, and SM3 gives 256 bits, so 32. They
// size the local digest arrays and the lengths sent with them.
const int kSha1Size = 20;
const int kSm3Size = 32;
// Upper limit for a decoded digest; DecodeDigestText allocates this much and shrinks it
// afterwards.
const int kDigestArea = 4096;
const int kSignedTimePair = 15;

// Null counts as length 0, so optional texts can be passed on without a test. The text is measured
// up to its first zero byte, which rules out raw binary input.
int TextLength(const char* text)
{
    return text ? static_cast<int>(std::strlen(text)) : 0;
}

// The array size is deduced from the argument, so a code list can grow without a separate count to
// keep in step.
template <size_t N>
bool Among(int code, const int (&codes)[N])
{
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

bool Empty(const char* text)
{
    return !text || !*text;
}

// Sha1Final leaves the digest in the context, from where it is copied. The length must not be
// negative, since the cast would turn -1 into 4294967295.
void Sha1Of(const char* data, int len, BYTE digest[kSha1Size])
{
    SHA1Context ctx;
    Sha1Init(&ctx);
    Sha1Update(&ctx, reinterpret_cast<const BYTE*>(data), static_cast<unsigned int>(len));
    Sha1Final(&ctx);
    std::memcpy(digest, ctx.buffer, kSha1Size);
}

// The format argument of the time-stamp operations: 1 or 2 replace the stored mode.
int FormatOf(const char* format)
{
    // Null or non-numeric text becomes 0, which TakeTsaFormat ignores, so the stored mode stays.
    // "2" becomes 2 and replaces it.
    return format ? std::atoi(format) : 0;
}

// True when OpenSSL reads the certificate's key as something other than an SM2 key.
bool IsNonSm2Key(X509* cert)
{
    // The key is borrowed from the certificate and must not be freed here. An unreadable key
    // answers false and so leads PrepareP1Verify to m_strGMDigest.
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (!key)
        return false;
    if (EVP_PKEY_is_a(key, "SM2"))
        return false;
    // An SM2 key can also show up as a plain EC key on the SM2 curve, so the group name decides.
    // An EC key on P-256 falls through to true.
    if (EVP_PKEY_is_a(key, "EC")) {
        char group[64] = {};
        size_t len = 0;
        if (EVP_PKEY_get_group_name(key, group, sizeof(group), &len) == 1 && std::strcmp(group, "SM2") == 0)
            return false;
    }
    return true;
}

}  // namespace

// ---- Argument checks in front of the verify engine ----

int CQivoClientProc::VerifyRequestWithText(const char* key, char* data, int* dataLen, int code,
                                           const char* signText, int /*ignored1*/, int flag1, int flag2,
                                           int /*ignored2*/)
{
    // Request codes that cannot go out without original data; for these, null data or a length
    // below 1 ends with 3009 before the signature is looked at.
    static constexpr int kNeedData[] = {0, 1, 7, 9, 43, 44, 45, 54};
    if (Among(code, kNeedData) && (!data || !dataLen || *dataLen < 1))
        return Fail(3009);
    // Code 47 passes without signature text because QueryCertInfoGEx sends a certificate query
    // through this method with null arguments.
    if (!Empty(signText) || code == 47)
        return VerifyRequest(key, data, dataLen, code, signText, TextLength(signText), flag1, flag2, 0, nullptr);
    return Fail(3008);
}

int CQivoClientProc::VerifyRequestWithLength(const char* key, char* data, int* dataLen, int code,
                                             const char* signData, int* signLen, int flag1, int flag2)
{
    // This list is longer than the one in VerifyRequestWithText: 62, 65, 67 and 73 need data here
    // as well.
    static constexpr int kNeedData[] = {0, 1, 7, 9, 43, 44, 45, 54, 62, 65, 67, 73};
    if (Among(code, kNeedData) && (!data || !dataLen || *dataLen < 1))
        return Fail(3009);
    // A null signLen counts as 0 and ends in 3008, except for code 47. Taking the length from the
    // caller lets the signature hold zero bytes.
    const int length = signLen ? *signLen : 0;
    if ((signData && length > 0) || code == 47)
        return VerifyRequest(key, data, dataLen, code, signData, length, flag1, flag2, 0, nullptr);
    return Fail(3008);
}

int CQivoClientProc::VerifyFileRequestChecked(const char* contentPath, int code, const char* signText,
                                              const char* signPath, const char* outFolder, unsigned char raw)
{
    static constexpr int kNeedContent[] = {0, 1, 7, 9, 43, 54};
    // GetFileEx reads this flag to decide whether the file is already written, so a value from an
    // earlier request has to be cleared before the new one.
    m_iBlockFileWritten = 0;
    if (Among(code, kNeedContent) && Empty(contentPath))
        return Fail(3003);
    // Either form of the signature is enough; with a path alone, the text goes on as null with
    // length 0.
    if (signPath || signText) {
        mstResponse.bParseExtraItem = true;
        return VerifyFileRequest(contentPath, code, signText, TextLength(signText), signPath, outFolder, raw);
    }
    return Fail(3008);
}

// ---- Sign side ----

int CQivoClientProc::SimpleSignEx(const char* cert, const char* data, int len, char* out, int* outLen)
{
    // The direct sign operations differ in the request code, the fourth argument: 0 here, then 1
    // to 4 in the methods that follow. Argument checks are left to the engine.
    return SignRequest(cert, data, len, 0, out, outLen, 0, 0, 0, nullptr, nullptr);
}

int CQivoClientProc::DetachSignEx(const char* cert, const char* data, int len, char* out, int* outLen)
{
    return SignRequest(cert, data, len, 1, out, outLen, 0, 0, 0, nullptr, nullptr);
}

int CQivoClientProc::AttachSignEx(const char* cert, const char* data, int len, char* out, int* outLen)
{
    return SignRequest(cert, data, len, 2, out, outLen, 0, 0, 0, nullptr, nullptr);
}

int CQivoClientProc::EncryptEnvelopEx(const char* cert, const char* data, int len, char* out, int* outLen)
{
    return SignRequest(cert, data, len, 3, out, outLen, 0, 0, 0, nullptr, nullptr);
}

// The second argument is unnamed and has no effect on the request.
int CQivoClientProc::CreateSignedEnvelopEx(const char* cert, const char* /*ignored*/, const char* data, int len,
                                           char* out, int* outLen)
{
    return SignRequest(cert, data, len, 4, out, outLen, 0, 0, 0, nullptr, nullptr);
}

// A given digest name is stored in the object and stays in force for later calls; a null or empty
// one leaves the stored name in use.
int CQivoClientProc::SignWithDigestName(const char* cert, const char* digestAlg, const char* data, int len,
                                        int code, char* out, int* outLen)
{
    if (!Empty(digestAlg))
        m_strDigestAlg = digestAlg;
    return SignRequest(cert, data, len, code, out, outLen, 0, 0, 0, nullptr, nullptr);
}

// Code 9 is also what P1VerifyEx sends, so the two calls form a pair.
int CQivoClientProc::P1SignEx(const char* cert, const char* digestAlg, const char* data, int len, char* out,
                              int* outLen)
{
    return SignWithDigestName(cert, digestAlg, data, len, 9, out, outLen);
}

// The digest bytes are sent as they come; HashDetachSignGEx uses the same code 50 but takes the
// digest as Base64 text.
int CQivoClientProc::HashDetachSign(const char* cert, const char* data, int len, const char* digestAlg, char* out,
                                    int* outLen)
{
    return SignWithDigestName(cert, digestAlg, data, len, 50, out, outLen);
}

int CQivoClientProc::XmlEnvelopingSignGEx(const char* cert, const char* data, int len, char* out, int* outLen)
{
    return SignRequest(cert, data, len, 64, out, outLen, 0, 0, 0, nullptr, nullptr);
}

// Codes 66 and 67 have their verify counterparts in p1DigestVerify and p1DigestVerifyRequest.
int CQivoClientProc::p1DigestSign(const char* cert, const char* digestAlg, const char* data, int len, char* out,
                                  int* outLen)
{
    return SignWithDigestName(cert, digestAlg, data, len, 66, out, outLen);
}

int CQivoClientProc::p1DigestSignRequest(const char* cert, const char* digestAlg, const char* data, int len,
                                         char* out, int* outLen)
{
    return SignWithDigestName(cert, digestAlg, data, len, 67, out, outLen);
}

int CQivoClientProc::conductP1Sign(const char* cert, const char* digestAlg, const char* data, int len, char* out,
                                   int* outLen)
{
    return SignWithDigestName(cert, digestAlg, data, len, 68, out, outLen);
}

// The data is hashed locally, so the request carries 20 bytes however long the data is.
// VerifyDetachedSign hashes the same way under the same code 7, and both must stay in step.
int CQivoClientProc::DetachSign(const char* cert, const char* data, int len, char* out, int* outLen)
{
    // Empty data goes to the engine with length 0, not as the SHA-1 of an empty text.
    if (len == 0)
        return SignRequest(cert, data, 0, 7, out, outLen, 0, 0, 0, nullptr, nullptr);
    if (!data || len < 0)
        return Fail(3009);
    BYTE digest[kSha1Size];
    Sha1Of(data, len, digest);
    return SignRequest(cert, reinterpret_cast<const char*>(digest), kSha1Size, 7, out, outLen, 0, 0, 0, nullptr,
                       nullptr);
}

int CQivoClientProc::TsaSignEx(const char* cert, const char* data, int len, char* out, int* outLen, int mode)
{
    // A nonzero mode is stored and outlasts this call; 0 keeps the mode set earlier.
    if (mode != 0)
        m_iTsaSignMode = mode;
    // A mode other than 1 or 2 falls back to 2, so a stored 3 or a mode argument of 7 both end as
    // 2.
    if (m_iTsaSignMode != 1 && m_iTsaSignMode != 2)
        m_iTsaSignMode = 2;
    // Mode 1 sends the data itself under code 5; mode 2 sends a locally computed digest, except
    // for empty data, which is passed on as it is.
    if (m_iTsaSignMode != 2 || len == 0)
        return SignRequest(cert, data, len, 5, out, outLen, 0, 0, 0, nullptr, nullptr);
    if (!data || len < 0)
        return Fail(3009);
    // The stored name itself is lowered, so "SM3" matches "sm3" below and later calls see the
    // lowered form. The unsigned char parameter keeps tolower within its defined range.
    std::transform(m_strDigestAlg.begin(), m_strDigestAlg.end(), m_strDigestAlg.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Sized for the longer of the two digests; digestLen tells how many bytes are really sent, 20
    // or 32.
    BYTE digest[kSm3Size];
    int digestLen = 0;
    // With no digest name set, SHA-1 is used.
    if (m_strDigestAlg.empty() || m_strDigestAlg == "sha1") {
        Sha1Of(data, len, digest);
        digestLen = kSha1Size;
    } else if (m_strDigestAlg == "sm3") {
        Sm3Digest(data, len, digest);
        digestLen = kSm3Size;
    } else {
        // Local hashing covers SHA-1 and SM3, so another digest name cannot be used in mode 2.
        return 3001;
    }
    return SignRequest(cert, reinterpret_cast<const char*>(digest), digestLen, 5, out, outLen, 0, 0, 0, nullptr,
                       nullptr);
}

// The caller must provide 32 bytes. The context is wiped with OPENSSL_cleanse because a plain
// memset before the return could be optimized away.
void CQivoClientProc::Sm3Digest(const char* data, int len, unsigned char digest[32])
{
    SM3Context ctx;
    Sm3Init(&ctx);
    Sm3Update(&ctx, reinterpret_cast<const BYTE*>(data), len);
    Sm3Final(&ctx, digest);
    OPENSSL_cleanse(&ctx, sizeof(ctx));
}

// The serial number travels as the request's data under code 6; there is no certificate, and a
// null serial has length 0.
int CQivoClientProc::TsaGet(const char* serialId, char* out, int* outLen)
{
    return SignRequest(nullptr, serialId, TextLength(serialId), 6, out, outLen, 0, 0, 0, nullptr, nullptr);
}

int CQivoClientProc::GetRandomEx(int len, char* out, int* outLen)
{
    if (!out || !outLen || len <= 0)
        return Fail(3009);
    // The wanted length is sent as decimal text in the certificate argument, so 16 becomes "16",
    // while the data stays null.
    const std::string length = std::to_string(len);
    return SignRequest(length.c_str(), nullptr, 0, 10, out, outLen, 0, 1, 0, nullptr, nullptr);
}

int CQivoClientProc::GetCSDigestEx(const char* cert, const char* data, int len, const char* digestAlg, char* out,
                                   int* outLen)
{
    if (!digestAlg)
        return Fail(3009);
    // cert is tested for null but not sent, which is why VerifyAttachSignAndDigest can pass "1".
    // The -1 is returned without being recorded in m_lErrCode.
    if (!cert)
        return -1;
    m_lErrCode = 0;
    return Fail(SignRequest(nullptr, data, len, 40, out, outLen, 0, 1, 0, nullptr, nullptr));
}

// Decodes a Base64 digest text into at most 4096 bytes; 3108 when it does not decode or fit.
int CQivoClientProc::DecodeDigestText(const char* text, int len, std::vector<BYTE>& digest)
{
    // size is the room on entry and the decoded length afterwards. A 28-character text with one
    // padding sign decodes to 20 bytes, and the vector is cut from 4096 to 20.
    digest.assign(kDigestArea, 0);
    int size = kDigestArea;
    if (!enginereply::IsBase64Text(text, len) || !Base64DecodeBuffer(text, len, digest.data(), &size))
        return Fail(QIVO_ERR_BASE64_DECODE);
    digest.resize(static_cast<size_t>(size));
    return QIVO_OK;
}

int CQivoClientProc::HashDetachSignGEx(const char* cert, const char* data, int len, const char* digestAlg,
                                       char* out, int* outLen)
{
    if (!Empty(digestAlg))
        m_strDigestAlg = digestAlg;
    std::vector<BYTE> digest;
    // DecodeDigestText has already recorded its code in m_lErrCode, so that field is returned as
    // it stands.
    if (DecodeDigestText(data, len, digest) != QIVO_OK)
        return m_lErrCode;
    return SignRequest(cert, reinterpret_cast<const char*>(digest.data()), static_cast<int>(digest.size()), 50, out,
                       outLen, 0, 0, 0, nullptr, nullptr);
}

// Two requests in a row: the data is signed with its content attached, then the signed message is
// encrypted. DecryptSignedEnvelopEx undoes this in reverse order.
int CQivoClientProc::EncryptSignedEnvelopEx(const char* signCert, const char* encCert, const char* data, int len,
                                            char* out, int* outLen)
{
    int signedLen = 0;
    const std::string signAlias = signCert ? signCert : m_strSignCertAlias;
    // No output buffer is given; the signed message is fetched from the object's result with
    // GetResultCopy before the second request is sent.
    int rc = AttachSignEx(signAlias.c_str(), data, len, nullptr, &signedLen);
    if (rc != QIVO_OK)
        return rc;
    char* signedMessage = nullptr;
    rc = GetResultCopy(&signedMessage, &signedLen);
    // The holder is set up before rc is tested, so the copy is freed on both paths.
    std::unique_ptr<char, decltype(&std::free)> holder(signedMessage, &std::free);
    if (rc != QIVO_OK)
        return Fail(QIVO_ERR_MEMORY);
    // The stored alias stands in for a null certificate; an empty but non-null text is passed on
    // as given.
    const std::string encAlias = encCert ? encCert : m_strEncCertAlias;
    return Fail(EncryptEnvelopEx(encAlias.c_str(), signedMessage, signedMessage ? signedLen : 0, out, outLen));
}

// ---- Verify side ----

int CQivoClientProc::VerifySimpleSignEx(const char* sign, char* data, int len)
{
    // This goes straight to the engine, without the data and signature checks of
    // VerifyRequestWithText.
    return VerifyRequest(nullptr, data, &len, 0, sign, TextLength(sign), 0, 0, 0, nullptr);
}

int CQivoClientProc::VerifyDetachedSignEx(const char* sign, char* data, int len)
{
    return VerifyRequestWithText(nullptr, data, &len, 1, sign, 0, 0, 0, 0);
}

// Counterpart of DetachSign: the SHA-1 of the data is verified under code 7, not the data itself.
int CQivoClientProc::VerifyDetachedSign(const char* sign, char* data, int len)
{
    // Code 7 needs data, so the check in VerifyRequestWithText turns null or empty data into 3009.
    if (len == 0 || !data)
        return VerifyRequestWithText(nullptr, data, &len, 7, sign, 0, 0, 0, 0);
    BYTE digest[kSha1Size];
    Sha1Of(data, len, digest);
    int digestLen = kSha1Size;
    return VerifyRequestWithText(nullptr, reinterpret_cast<char*>(digest), &digestLen, 7, sign, 0, 0, 0, 0);
}

// digest holds the raw digest bytes; VerifyHashDetachedSignGEx accepts Base64 text instead.
int CQivoClientProc::VerifyHashDetachedSign(const char* sign, char* digest, int len)
{
    return VerifyRequestWithText(nullptr, digest, &len, 50, sign, 0, 0, 0, 0);
}

int CQivoClientProc::VerifyHashDetachedSignGEx(const char* digestAlg, const char* sign, int signLen,
                                               const char* digest, int digestLen)
{
    if (!Empty(digestAlg))
        m_strDigestAlg = digestAlg;
    std::vector<BYTE> bytes;
    if (DecodeDigestText(digest, digestLen, bytes) != QIVO_OK)
        return m_lErrCode;
    int size = static_cast<int>(bytes.size());
    return VerifyRequest(nullptr, reinterpret_cast<char*>(bytes.data()), &size, 50, sign, signLen, 0, 0, 0, nullptr);
}

// Here out receives the signed content. Code 2 is not on the list of codes that need data, so a
// null buffer with length 0 passes the argument check.
int CQivoClientProc::VerifyAttachedSignEx(const char* sign, char* out, int* outLen)
{
    return VerifyRequestWithText(nullptr, out, outLen, 2, sign, 0, 0, 0, 0);
}

int CQivoClientProc::DecryptEnvelopEx(const char* envelope, char* out, int* outLen)
{
    return VerifyRequestWithText(nullptr, out, outLen, 3, envelope, 0, 0, 0, 0);
}

int CQivoClientProc::VerifySignedEnvelopEx(const char* envelope, char* out, int* outLen)
{
    return VerifyRequestWithText(nullptr, out, outLen, 4, envelope, 0, 0, 0, 0);
}

// The envelope is decrypted first, then the signed message found inside is verified under code 2,
// which delivers the content to out.
int CQivoClientProc::DecryptSignedEnvelopEx(const char* envelope, char* out, int* outLen)
{
    int length = 0;
    int rc = DecryptEnvelopEx(envelope, nullptr, &length);
    if (rc != QIVO_OK)
        return rc;
    char* message = nullptr;
    if (GetResultCopy(&message, &length) != QIVO_OK)
        return Fail(QIVO_ERR_MEMORY);
    std::unique_ptr<char, decltype(&std::free)> holder(message, &std::free);
    // With a length argument the caller's capacity bounds the copy; without one the buffer must hold
    // the decrypted message's length.
    int capacity = outLen ? *outLen : length;
    // The engine is called directly because the decrypted message is passed with its own length,
    // so a zero byte inside does not cut it short.
    rc = VerifyRequest(nullptr, out, &capacity, 2, message, message ? length : 0, 0, 0, 0, nullptr);
    if (outLen)
        *outLen = capacity;
    return rc;
}

int CQivoClientProc::XmlEnvelopedVerifyGEx(const char* xml, int len)
{
    if (!xml || len == 0)
        return Fail(3008);
    // There is no original data, but the length goes by pointer, so a zero is supplied for it.
    int zero = 0;
    return VerifyRequest(nullptr, nullptr, &zero, 42, xml, len, 0, 0, 0, nullptr);
}

// Picks the configured digest for the certificate's key when no digest name is given, then takes
// the certificate and digest name as the object's.
void CQivoClientProc::PrepareP1Verify(const char* cert, const char* digestAlg)
{
    // This choice is made for a null digest name alone; an empty name skips it and leaves the
    // stored digest in force.
    if (!digestAlg && m_bP1VerifyParserCert && cert) {
        const int textLen = TextLength(cert);
        std::vector<BYTE> der(static_cast<size_t>(Base64DecodedLength(textLen)) + 1);
        int derLen = static_cast<int>(der.size());
        // A cert text that does not decode or parse, such as an alias, leaves the digest unchanged
        // and is still taken as the certificate below.
        if (Base64DecodeBuffer(cert, textLen, der.data(), &derLen)) {
            const unsigned char* p = der.data();
            // d2i_X509 moves the pointer it is given, so a separate p is used and der keeps its
            // start.
            X509* x509 = d2i_X509(nullptr, &p, derLen);
            if (x509) {
                const std::string chosen = IsNonSm2Key(x509) ? m_strP1VerifyRsaDefDigest : m_strGMDigest;
                SetAlgorithmEx(chosen.c_str(), nullptr);
                m_strSignCertAlias = cert;
                X509_free(x509);
            }
        }
    }
    if (!Empty(cert))
        m_strSignCertAlias = cert;
    if (!Empty(digestAlg))
        m_strDigestAlg = digestAlg;
}

// The signature length is ignored and measured from the text, so sign must be zero-terminated.
int CQivoClientProc::P1VerifyEx(const char* cert, const char* digestAlg, const char* sign, int /*signLen*/,
                                char* data, int dataLen)
{
    PrepareP1Verify(cert, digestAlg);
    return VerifyRequestWithText(nullptr, data, &dataLen, 9, sign, 0, 0, 0, 0);
}

// The certificate, digest and verify mode are set on the object first, as the request itself
// passes a null key.
int CQivoClientProc::p1DigestVerify(const char* cert, const char* digestAlg, int certMode, const char* sign,
                                    int* signLen, char* data, int dataLen)
{
    PrepareP1Verify(cert, digestAlg);
    SetP1VerifyModeEx(certMode);
    return VerifyRequestWithLength(nullptr, data, &dataLen, 66, sign, signLen, 0, 0);
}

int CQivoClientProc::p1DigestVerifyRequest(const char* cert, const char* digestAlg, int certMode, const char* sign,
                                           int* signLen, char* data, int dataLen)
{
    PrepareP1Verify(cert, digestAlg);
    SetP1VerifyModeEx(certMode);
    // Code 67 needs at least one byte of data, a check that code 66 in p1DigestVerify does not
    // get.
    return VerifyRequestWithLength(nullptr, data, &dataLen, 67, sign, signLen, 0, 0);
}

int CQivoClientProc::VerifyTsaSignEx(const char* token, char* out, int* outLen)
{
    m_lErrCode = 0;
    if (!token)
        return Fail(3001);
    if (m_iTsaSignMode == 3)
        m_iTsaSignMode = 2;
    // The verify call may overwrite *outLen, so the capacity is kept and put back. With room for
    // 100 and 40 written back, GetTSASignedTime would otherwise be told 40.
    const int capacity = outLen ? *outLen : 0;
    const int rc = VerifyRequestWithText(nullptr, out, outLen, 5, token, 0, 0, 0, 0);
    // Without outLen the call ends after the verification and no signed time is fetched.
    if (rc != QIVO_OK || !outLen)
        return rc;
    *outLen = capacity;
    return GetTSASignedTime(out, outLen);
}

int CQivoClientProc::VerifyAttachSignAndDigest(const char* digestAlg, const char* signedMessage, const char* data,
                                               int len)
{
    if (!signedMessage || !data || len == 0)
        return Fail(3001);
    // A null digest name falls back to m_strHashAlg, not to m_strDigestAlg.
    const std::string alg = digestAlg ? digestAlg : m_strHashAlg;
    int zero = 0;
    // The attached signature is verified first. Its content is then compared with the digest of
    // data, so the message must have been signed over the digest bytes.
    int rc = VerifyRequestWithText(nullptr, nullptr, &zero, 2, signedMessage, 0, 0, 0, 0);
    if (rc != QIVO_OK)
        return rc;
    char* content = nullptr;
    int contentLen = 0;
    // The content is copied out before GetCSDigestEx sends the next request; the digest is fetched
    // from the result in the same way.
    rc = GetResultCopy(&content, &contentLen);
    std::unique_ptr<char, decltype(&std::free)> contentHolder(content, &std::free);
    if (rc != QIVO_OK)
        return Fail(rc);
    int digestLen = 0;
    rc = GetCSDigestEx("1", data, len, alg.c_str(), nullptr, &digestLen);
    if (rc != QIVO_OK)
        return rc;
    char* digest = nullptr;
    rc = GetResultCopy(&digest, &digestLen);
    std::unique_ptr<char, decltype(&std::free)> digestHolder(digest, &std::free);
    if (rc != QIVO_OK)
        return Fail(rc);
    // Lengths and bytes are compared, so a zero byte inside either copy cannot hide a difference.
    const bool same = contentLen == digestLen && (contentLen == 0 || std::memcmp(content, digest, contentLen) == 0);
    return Fail(same ? QIVO_OK : 3001);
}

// ---- Business-type time-stamp and certificate operations ----

void CQivoClientProc::TakeTsaFormat(int format)
{
    // Values other than 1 and 2 are ignored and the earlier mode stays, so a missing format does
    // not reset it.
    if (format == 1 || format == 2)
        m_iTsaSignMode = format;
}

int CQivoClientProc::SignTimeStampRequest(const char* cert, const char* data, int len, int code, char* out,
                                          int* outLen)
{
    // The socket pool setting selects the engine; both get the same arguments and code, so the
    // time-stamp operations need not know which one runs.
    if (m_bIsUsedSocketPool)
        return SignRequestPooled(cert, data, len, code, out, outLen, 0, 0, nullptr, nullptr, 0);
    return SignRequest(cert, data, len, code, out, outLen, 0, 0, 0, nullptr, nullptr);
}

int CQivoClientProc::GetTSInfoGEx(const char* cert, const char* format, const char* data, int len, char* out,
                                  int* outLen)
{
    TakeTsaFormat(FormatOf(format));
    return SignTimeStampRequest(cert, data, len, 60, out, outLen);
}

int CQivoClientProc::GetTSDetailGEx(const char* cert, const char* format, const char* data, int len,
                                    const char* returnType, char* out, int* outLen)
{
    TakeTsaFormat(FormatOf(format));
    // Unlike the mode, the return type does not carry over: a call without one sets the default
    // again.
    m_strReturnType = Empty(returnType) ? "STF_TIME_OF_STAMP" : returnType;
    return SignTimeStampRequest(cert, data, len, 61, out, outLen);
}

// The settings both time-stamp creations take from their arguments.
void CQivoClientProc::TakeTsaCreation(int reqType, const char* format, const char* digestAlg)
{
    TakeTsaFormat(FormatOf(format));
    if (!Empty(digestAlg))
        m_strDigestAlg = digestAlg;
    // A request type other than 0 or 1 leaves the stored one in force.
    if (reqType == 0 || reqType == 1)
        m_iTsaReqType = reqType;
}

// This and CreateTSResponseGEx take the same settings and differ in the code, 57 here and 58
// there.
int CQivoClientProc::CreateTSRequestGEx(const char* cert, const char* data, int len, int reqType,
                                        const char* format, const char* digestAlg, char* out, int* outLen)
{
    TakeTsaCreation(reqType, format, digestAlg);
    return SignTimeStampRequest(cert, data, len, 57, out, outLen);
}

int CQivoClientProc::CreateTSResponseGEx(const char* cert, const char* data, int len, int reqType,
                                         const char* format, const char* digestAlg, char* out, int* outLen)
{
    TakeTsaCreation(reqType, format, digestAlg);
    return SignTimeStampRequest(cert, data, len, 58, out, outLen);
}

int CQivoClientProc::VerifyTSValidityGEx(const char* cert, const char* token, int tokenLen, int mode)
{
    TakeTsaFormat(mode);
    int zero = 0;
    if (m_bIsUsedSocketPool)
        return VerifyRequestPooled(cert, nullptr, &zero, 59, token, tokenLen, 0, 0, nullptr, 0, nullptr);
    // This test covers the direct path; the pooled path above hands the token on unchecked. A
    // nonempty token with tokenLen 0 also ends in 3008, inside VerifyRequestWithLength.
    if (Empty(token))
        return Fail(3008);
    return VerifyRequestWithLength(cert, nullptr, &zero, 59, token, &tokenLen, 0, 0);
}

int CQivoClientProc::QueryCertInfoGEx(const char* /*usage*/, const char* asymmAlg, const char* certRef,
                                      int certMode, const char* /*ignored*/)
{
    m_iQueryCertId = certMode;
    // Without a reference, the query falls back to the object's signing certificate.
    m_strQueryCertAlias = Empty(certRef) ? m_strSignCertAlias : certRef;
    if (!Empty(asymmAlg))
        m_strQueryCertAsymmAlg = asymmAlg;
    // The query's parameters travel in the members set above; code 47 is let through without data
    // or signature.
    return Fail(VerifyRequestWithText(nullptr, nullptr, nullptr, 47, nullptr, 0, 0, 0, 0));
}

// The three certificate operations share one engine and differ in the code: 93 here, 92 for the
// extension and 91 for the update.
int CQivoClientProc::Qivo_DeleteCert(const char* alias, const char* certAlg)
{
    return CertP10Request(alias, certAlg, nullptr, nullptr, 0, 93);
}

int CQivoClientProc::Qivo_ApplyExtensionCertP10(const char* alias, const char* certAlg)
{
    return CertP10Request(alias, certAlg, nullptr, nullptr, 0, 92);
}

// This is the variant that also passes a subject, key algorithm and key length; the two above send
// null and 0.
int CQivoClientProc::Qivo_ApplayUpdateCertP10GEx(const char* alias, const char* certAlg, const char* subject,
                                                 const char* keyAlg, int keyLength)
{
    return CertP10Request(alias, certAlg, subject, keyAlg, keyLength, 91);
}

// The time stamp of a digest, written to a file by the file digest engine.
int CQivoClientProc::applyTimeStampFileDigestGEx(const char* cert, int format, const char* digestAlg,
                                                 const char* data, int len, const char* outFile)
{
    if (!Empty(digestAlg))
        m_strDigestAlg = digestAlg;
    // Another format leaves the earlier mode in force.
    if (format == 1 || format == 2)
        SetTsaSignedModeEx(format);
    // The output buffer and its length are null because the result goes to outFile; the engine's
    // code is stored and returned.
    m_lErrCode = SignFileDigestRequest(cert, data, len, 78, nullptr, nullptr, outFile, 0, nullptr);
    return m_lErrCode;
}
