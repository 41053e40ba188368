// Advanced-signature operations on data: signatures, verifications, envelopes, digests, random numbers,
// time stamps and symmetric operations with the caller's key. Each runs one operation of a fresh
// advanced-signature client on a per-call record and stores the outcome.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clientapi/client/CQivoClientProc.h"
#include "clientapi/client/ClientLog.h"
#include "clientapi/client/GCallInputs.h"
#include "clientapi/records/QivoResultCodes.h"
#include "clientapi/transport/service/QivoAdvanceSignClient.h"

using namespace GCallInputs;

namespace {

// The macro joins two string literals at compile time, so name must itself be a quoted literal; a
// variable does not compile.
#define TRACE(name) "CQivoClientProc::" name

// The sign-side rows over generalSign: certificate reference and digest algorithm.
struct SignRow {
    const char* trace;
    // Operation number handed to generalSign. The matching verification passes the same number to
    // generalVerifySign, for example 1 here and in VerifyDetachedSignGEx, or 69 here and in
    // ebP1SignVerify, so the two sides have to change together.
    int code;
};
const SignRow kDetachSign{TRACE("DetachSignGEx"), 1};
const SignRow kMofDetachSign{TRACE("MOFDetachSignEx"), 44};
const SignRow kMofP1Sign{TRACE("MOFP1SignEx"), 45};
const SignRow kUnionPayP1Sign{TRACE("UnionPay_P1SignGEx"), 62};
const SignRow kUnformatNormalSign{TRACE("UnformatNormalSign"), 65};
const SignRow kEbP1Sign{TRACE("ebP1Sign"), 69};
const SignRow kUnionPayOneDigestSign{TRACE("UnionPay_OneDigestSignGEx"), 73};

// When the certificate-driven digest runs for a PKCS#1 verification.
enum class CertDigest { Never, Always, WhenMode1 };

}  // namespace

// PKCS#1 verifications with a certificate file under P1VerifyMode 4.
struct GP1VerifyRow {
    const char* trace;
    int code;
    // Decides whether DigestFromCertificate runs on the record before the caller's digest name is
    // applied.
    CertDigest certDigest;
    bool p1Client;            // the client's P1VerifySignG, else generalVerifySign
    // The text is used as a format string with two values, an int (the resolved mode) and then a
    // string (the file name), so it must hold %d before %s and no other conversions.
    const char* missingLine;  // logged when the file mode has no file name; null: none
};
const GP1VerifyRow kP1Verify{TRACE("P1VerifyGEx"), 9, CertDigest::WhenMode1, true,
                            "[P1VerifyGEx] iVerifyCertMode:%d,pszCertFileName:%s\n"};
// With a null missingLine, file mode without a file name still fails with -1; it only does so
// without a log line.
const GP1VerifyRow kMofP1Verify{TRACE("MOFP1VerifyEx"), 45, CertDigest::Never, false, nullptr};
const GP1VerifyRow kUnionPayP1Verify{TRACE("UnionPay_P1VerifyGEx"), 62, CertDigest::Always, false,
                                    "[UnionPay_P1VerifyGEx] config.m_iIsCertBase64:%d pszCertFileName:%s\n"};
const GP1VerifyRow kUnformatNormalVerify{TRACE("UnformatNormalVerify"), 65, CertDigest::Always, false,
                                        "[UnformatNormalVerify] config.m_iIsCertBase64:%d pszCertFileName:%s\n"};
const GP1VerifyRow kUnionPayOneDigestVerify{
    TRACE("UnionPay_OneDigestSignVGEx"), 73, CertDigest::Always, false,
    "[UnionPay_OneDigestSignVGEx] config.m_iIsCertBase64:%d pszCertFileName:%s\n"};

// Envelopes to a certificate given by reference or, in envelope mode 3, by a certificate file.
struct GEnvelopeRow {
    const char* trace;
    int code;
    // Same contract as the verification rows: the format takes the resolved envelope mode as %d
    // and the file name as %s, in that order.
    const char* missingLine;
};
const GEnvelopeRow kEncryptEnvelop{TRACE("EncryptEnvelopGEx"), 3,
                                  "EncryptEnvelopGEx config.m_iencryptEnvelopCertId:%d pszCertFileName:%s\r\n"};
const GEnvelopeRow kMofEncryptEnvelop{TRACE("MOFEncryptEnvelop"), 46,
                                     "MOFEncryptEnvelop config.m_iencryptEnvelopCertId:%d pszCertFileName:%s\r\n"};
const GEnvelopeRow kMoreEncryptEnvelop{TRACE("MoreEncryptEnvelopGEx"), 74,
                                      "[MoreEncryptEnvelopGEx] config.m_iIsCertBase64:%d pszCertFileName:%s\n"};

namespace {

// Stores the certificate in the envelope-certificate text its mode names.
void StoreEnvelopeCertificate(ConfigInfo& r, const char* cert)
{
    // A null certificate leaves all three texts of the record as they are.
    if (!cert)
        return;
    // The mode is read from the record, not from an argument, so callers must apply their certMode
    // first. Mode 0 fills the issuer and serial text, 1 the certificate text, 2 the certificate
    // id; any other value stores nothing.
    if (r.m_iencryptEnvelopCertId == 0)
        r.m_strIssuerDNAndSN = cert;
    else if (r.m_iencryptEnvelopCertId == 1)
        r.m_strDSCert = cert;
    else if (r.m_iencryptEnvelopCertId == 2)
        r.m_strCertId = cert;
}

}  // namespace

// ---- Shared frames ----

int CQivoClientProc::SignDataG(const char* trace, int code, const char* cert, const char* digestAlg, int tsaMode,
                               const char* data, int len, char* out, int* outLen)
{
    // Common path of the plain signatures, the digest, the random numbers and the time stamps. The
    // first lambda fills the per-call record, the second runs the client on it. Both capture by
    // reference, which holds because the arguments outlive this call.
    return RunWithRecord(
        trace,
        [&](ConfigInfo& r) {
            Text(r.m_strDigestAlg, digestAlg);
            // Only the time stamp calls hand in a mode of their own; the signature, digest and
            // random number methods pass 0.
            TsaMode(r.m_iTsaSignMode, tsaMode);
            Text(r.m_strSignCertAlias, cert);
        },
        [&](ConfigInfo& r) {
            QivoAdvanceSignClient client;
            // The certificate travels twice, as the client's first argument and as the alias in
            // the record. It is null for digestGEx and GenerateRandomGEx, which work without a
            // certificate.
            return client.generalSign(cert, Bytes(data), len, code, Bytes(out), outLen, &r, 0, 0, 0, nullptr,
                                      nullptr);
        });
}

// Common path of the detached, ebP1 and MOF time stamp verifications. param is what the client
// receives as its first argument, cert is what goes into the record; they are separate so that a
// caller can set them independently, though the callers here pass the same value for both.
int CQivoClientProc::VerifyDataG(const char* trace, int code, const char* param, const char* cert,
                                 const char* digestAlg, int p1Mode, const char* sign, int signLen, const char* data,
                                 int dataLen, int item, char* itemBuf, int* itemLen)
{
    return RunWithRecord(
        trace,
        [&](ConfigInfo& r) {
            // The certificate step comes before the explicit digest name, so a name stored by the
            // next line is the later write and replaces whatever this step may have left in
            // m_strDigestAlg.
            DigestFromCertificate(*this, r, digestAlg, cert);
            Text(r.m_strDigestAlg, digestAlg);
            // Callers that have no PKCS#1 verification mode, such as the detached verifications,
            // pass -1.
            Mode(r.m_iP1VerifyMode, p1Mode);
            Text(r.m_strSignCertAlias, cert);
        },
        [&](ConfigInfo& r) {
            QivoAdvanceSignClient client;
            // The client's data argument is not const because the decryptions use the same
            // argument as their output buffer; here it carries input, hence the cast. Both lengths
            // go in as addresses of this method's own copies, so a value the client writes back
            // does not reach the caller.
            return client.generalVerifySign(param, Bytes(const_cast<char*>(data)), &dataLen, code, Bytes(sign), &r,
                                            &signLen, 0, 0, 0, item, Bytes(itemBuf), itemLen);
        });
}

// The signing side for callers that may bring their own key. keyBytes is null when called through
// generalSignG and holds the decoded key when called from SymmEncryptOutKeyGEx.
int CQivoClientProc::GeneralSignKeyG(const std::string* keyBytes, const char* cert, const char* data, int dataLen,
                                     char* out, int* outLen, int code, int outsideMode, int certIdMode,
                                     const char* text)
{
    return RunWithRecord(
        TRACE("generalSignG"),
        [&](ConfigInfo& r) {
            r.m_iOutsideMode = outsideMode;
            Mode(r.m_iencryptEnvelopCertId, certIdMode);
            // The meaning of text depends on the operation. For code 70, sign and envelope, it is
            // certificate information and the alias is left alone; for every other code it is the
            // encryption algorithm and cert becomes the alias.
            if (code == 70) {
                Text(r.m_strEncCertInfo, text);
            } else {
                Text(r.m_strSignCertAlias, cert);
                Text(r.m_strEncAlg, text);
            }
            // The key is handed over as a std::string because cert is a bare pointer without a
            // length. A key of the bytes 41 00 42 read as C text would end after the first byte,
            // while the string keeps all three.
            UseKeyBytes(r, keyBytes);
        },
        [&](ConfigInfo& r) {
            QivoAdvanceSignClient client;
            return client.generalSign(cert, Bytes(data), dataLen, code, Bytes(out), outLen, &r, 0, 0, 0, nullptr,
                                      nullptr);
        });
}

// Counterpart of GeneralSignKeyG. data and dataLen are passed through as the caller's own
// pointers, so a decryption can write its result and its length straight back to the caller.
int CQivoClientProc::GeneralVerifyKeyG(const std::string* keyBytes, const char* cert, char* data, int* dataLen,
                                       int code, const char* signData, int* signLen, int outsideMode, int item,
                                       char* itemBuf, int* itemLen)
{
    return RunWithRecord(
        TRACE("generalVerifySignG"),
        [&](ConfigInfo& r) {
            r.m_iOutsideMode = outsideMode;
            Text(r.m_strSignCertAlias, cert);
            // Runs after the alias has been stored, so nothing in this step overwrites what the
            // key bytes set in the record.
            UseKeyBytes(r, keyBytes);
        },
        [&](ConfigInfo& r) {
            QivoAdvanceSignClient client;
            return client.generalVerifySign(cert, Bytes(data), dataLen, code, Bytes(signData), &r, signLen, 0, 0, 0,
                                            item, Bytes(itemBuf), itemLen);
        });
}

int CQivoClientProc::generalSignG(const char* cert, const char* data, int dataLen, char* out, int* outLen, int code,
                                  int outsideMode, int certIdMode, const char* text)
{
    // The null key tells the shared method that there is no decoded key; any key or certificate
    // then travels only in cert.
    return GeneralSignKeyG(nullptr, cert, data, dataLen, out, outLen, code, outsideMode, certIdMode, text);
}

// The two flag arguments are accepted and ignored; the client call underneath gets fixed zeros in
// their place. The remaining arguments are reordered for GeneralVerifyKeyG.
int CQivoClientProc::generalVerifySignG(const char* cert, char* data, int* dataLen, int code, const char* signData,
                                        int* signLen, int /*flag1*/, int /*flag2*/, int outsideMode, int item,
                                        char* itemBuf, int* itemLen)
{
    return GeneralVerifyKeyG(nullptr, cert, data, dataLen, code, signData, signLen, outsideMode, item, itemBuf,
                             itemLen);
}

// ---- Signatures ----

int CQivoClientProc::DetachSignGEx(const char* cert, const char* digestAlg, const char* data, int len, char* out,
                                   int* outLen)
{
    // The signature methods from here to UnionPay_OneDigestSignGEx differ only in their row, which
    // gives the trace name and the operation number; the 0 is the time stamp mode.
    return SignDataG(kDetachSign.trace, kDetachSign.code, cert, digestAlg, 0, data, len, out, outLen);
}

int CQivoClientProc::MOFDetachSignEx(const char* cert, const char* digestAlg, const char* data, int len, char* out,
                                     int* outLen)
{
    return SignDataG(kMofDetachSign.trace, kMofDetachSign.code, cert, digestAlg, 0, data, len, out, outLen);
}

int CQivoClientProc::MOFP1SignEx(const char* cert, const char* digestAlg, const char* data, int len, char* out,
                                 int* outLen)
{
    return SignDataG(kMofP1Sign.trace, kMofP1Sign.code, cert, digestAlg, 0, data, len, out, outLen);
}

int CQivoClientProc::UnionPay_P1SignGEx(const char* cert, const char* digestAlg, const char* data, int len,
                                        char* out, int* outLen)
{
    return SignDataG(kUnionPayP1Sign.trace, kUnionPayP1Sign.code, cert, digestAlg, 0, data, len, out, outLen);
}

int CQivoClientProc::UnformatNormalSign(const char* cert, const char* digestAlg, const char* data, int len,
                                        char* out, int* outLen)
{
    return SignDataG(kUnformatNormalSign.trace, kUnformatNormalSign.code, cert, digestAlg, 0, data, len, out,
                     outLen);
}

int CQivoClientProc::ebP1Sign(const char* cert, const char* digestAlg, const char* data, int len, char* out,
                              int* outLen)
{
    return SignDataG(kEbP1Sign.trace, kEbP1Sign.code, cert, digestAlg, 0, data, len, out, outLen);
}

int CQivoClientProc::UnionPay_OneDigestSignGEx(const char* cert, const char* digestAlg, const char* data, int len,
                                               char* out, int* outLen)
{
    return SignDataG(kUnionPayOneDigestSign.trace, kUnionPayOneDigestSign.code, cert, digestAlg, 0, data, len, out,
                     outLen);
}

int CQivoClientProc::AttachSignGEx(const char* cert, const char* digestAlg, const char* data, int len, char* out,
                                   int* outLen)
{
    // The record step is empty because the certificate and the digest name go to the client as
    // direct arguments, where SignDataG would store them in the record.
    return RunWithRecord(TRACE("AttachSignGEx"), [](ConfigInfo&) {},
                         [&](ConfigInfo& r) {
                             QivoAdvanceSignClient client;
                             return client.AttachSignGEx(cert, digestAlg, Bytes(data), len, Bytes(out), outLen, &r);
                         });
}

int CQivoClientProc::P1SignGEx(const char* cert, const char* digestAlg, const char* data, int len, char* out,
                               int* outLen)
{
    return RunWithRecord(TRACE("P1SignGEx"), [](ConfigInfo&) {},
                         [&](ConfigInfo& r) {
                             QivoAdvanceSignClient client;
                             return client.P1SignGEx(cert, digestAlg, Bytes(data), len, Bytes(out), outLen, &r);
                         });
}

int CQivoClientProc::XmlEnvelopedSignGEx(const char* cert, const char* data, int len, char* out, int* outLen)
{
    // Goes through generalSignG, so the trace name is that of generalSignG, and no digest name is
    // set on the record.
    return generalSignG(cert, data, len, out, outLen, 42, 0, 0, nullptr);
}

// ---- Digests, random numbers, time stamps ----

int CQivoClientProc::digestGEx(const char* digestAlg, const char* data, int len, char* out, int* outLen)
{
    // The digest shares the signing path with a null certificate; data is the input and out
    // receives the result.
    return SignDataG(TRACE("digestGEx"), 71, nullptr, digestAlg, 0, data, len, out, outLen);
}

int CQivoClientProc::GenerateRandomGEx(const char* lenText, int textLen, char* out, int* outLen)
{
    // lenText takes the place of the data to be signed, and textLen is the length of that text,
    // not the number of random bytes. Neither a certificate nor a digest name is given.
    return SignDataG(TRACE("GenerateRandomGEx"), 72, nullptr, nullptr, 0, lenText, textLen, out, outLen);
}

int CQivoClientProc::ApplyTimeStampGEx(const char* cert, int mode, const char* digestAlg, const char* data, int len,
                                       char* out, int* outLen)
{
    // The mode comes before the digest name in this method's arguments, but after it in
    // MOF_ApplayTimeStampGEx; SignDataG takes the digest name first.
    return SignDataG(TRACE("ApplyTimeStampGEx"), 76, cert, digestAlg, mode, data, len, out, outLen);
}

int CQivoClientProc::applyTimeStampDigestGEx(const char* cert, int mode, const char* digestAlg, const char* digest,
                                             int len, char* out, int outCapacity)
{
    // The capacity is taken by value and copied, because SignDataG needs an address to read the
    // buffer size from and write to. The length written there stays local, so the caller learns
    // only the return code and the buffer contents.
    int capacity = outCapacity;
    return SignDataG(TRACE("applyTimeStampDigestGEx"), 78, cert, digestAlg, mode, digest, len, out, &capacity);
}

int CQivoClientProc::MOF_ApplayTimeStampGEx(const char* cert, const char* digestAlg, int mode, const char* data,
                                            int len, char* out, int* outLen)
{
    return SignDataG(TRACE("MOF_ApplayTimeStampGEx"), 81, cert, digestAlg, mode, data, len, out, outLen);
}

int CQivoClientProc::VerifyTimeStampGEx(const char* token, int len)
{
    // The client takes the data length by address even when there is no data, so the address of a
    // zero is passed in place of a null pointer.
    int none = 0;
    // The token goes in the signature position, under the same number 76 that ApplyTimeStampGEx
    // uses. The item number -1 goes with the null item buffer, as this method returns no
    // certificate item.
    return generalVerifySignG(nullptr, nullptr, &none, 76, token, &len, 0, 0, 0, -1, nullptr, nullptr);
}

int CQivoClientProc::MOF_VerifyTimeStampGEx(const char* token, int len, int item, char* itemBuf, int* itemLen)
{
    // Number 81 pairs this with MOF_ApplayTimeStampGEx. Only the token is given: certificate,
    // digest name and original data are null, and the mode is -1.
    return VerifyDataG(TRACE("MOF_VerifyTimeStampGEx"), 81, nullptr, nullptr, nullptr, -1, token, len, nullptr, 0,
                       item, itemBuf, itemLen);
}

// ---- Verifications ----

int CQivoClientProc::VerifyAttachSignGEx(const char* digestAlg, const char* signData, int signLen, char* out,
                                         int* outLen, int item, char* itemBuf, int* itemLen)
{
    return RunWithRecord(TRACE("VerifyAttachSignGEx"), [](ConfigInfo&) {},
                         [&](ConfigInfo& r) {
                             QivoAdvanceSignClient client;
                             // The signature is the input and out receives the client's output.
                             // signLen is passed by value, while outLen is the caller's pointer
                             // and can be updated.
                             return client.VerifyAttachSignGEx(digestAlg, Bytes(signData), signLen, Bytes(out),
                                                               outLen, &r, item, Bytes(itemBuf), itemLen);
                         });
}

int CQivoClientProc::VerifyDetachedSignGEx(const char* digestAlg, const char* sign, int signLen, const char* data,
                                           int dataLen, int item, char* itemBuf, int* itemLen)
{
    // No certificate is supplied on this path, neither as the client's parameter nor for the
    // record; MOFVerifyDetachedSignEx supplies its cert as both.
    return VerifyDataG(TRACE("VerifyDetachedSignGEx"), 1, nullptr, nullptr, digestAlg, -1, sign, signLen, data,
                       dataLen, item, itemBuf, itemLen);
}

int CQivoClientProc::MOFVerifyDetachedSignEx(const char* cert, const char* digestAlg, const char* sign, int signLen,
                                             const char* data, int dataLen, int item, char* itemBuf, int* itemLen)
{
    return VerifyDataG(TRACE("MOFVerifyDetachedSignEx"), 44, cert, cert, digestAlg, -1, sign, signLen, data,
                       dataLen, item, itemBuf, itemLen);
}

int CQivoClientProc::ebP1SignVerify(const char* cert, const char* digestAlg, int verifyMode, const char* sign,
                                    int signLen, const char* data, int dataLen, int item, char* itemBuf,
                                    int* itemLen)
{
    // verifyMode is passed on as given. The certificate file handling of mode 4 belongs to
    // P1VerifyFrame and does not take place here.
    return VerifyDataG(TRACE("ebP1SignVerify"), 69, cert, cert, digestAlg, verifyMode, sign, signLen, data, dataLen,
                       item, itemBuf, itemLen);
}

// The plain PKCS#1 verification: the certificate reference replaces the alias even when empty.
int CQivoClientProc::P1VerifySignG(const char* cert, const char* digestAlg, int p1Mode, const char* /*certFile*/,
                                   const char* sign, int signLen, const char* data, int dataLen, int item,
                                   char* itemBuf, int* itemLen)
{
    // The file argument is ignored and no digest is derived from the certificate; P1VerifyGEx is
    // the variant that does both.
    return RunWithRecord(
        TRACE("P1VerifySignG"),
        [&](ConfigInfo& r) {
            Text(r.m_strDigestAlg, digestAlg);
            Mode(r.m_iP1VerifyMode, p1Mode);
            // Null keeps the alias the record already has, whereas an empty text clears it.
            if (cert)
                r.m_strSignCertAlias = cert;
        },
        [&](ConfigInfo& r) {
            QivoAdvanceSignClient client;
            // The client gets no certificate argument here, so the alias in the record is the only
            // way the certificate reaches it.
            return client.P1VerifySignG(Bytes(data), &dataLen, 9, sign, &signLen, &r, item, Bytes(itemBuf),
                                        itemLen);
        });
}


// ---- Certificate files, PKCS#1 verifications, envelopes ----

int CQivoClientProc::CertificateFileStep(const char* trace, const char* missingLine, int mode, int fileMode,
                                         const char* certFile, bool* fromFile, std::string& text)
{
    *fromFile = false;
    // Outside the file mode this step succeeds with fromFile false and text untouched, and the
    // caller goes on with its certificate reference.
    if (mode != fileMode)
        return QIVO_OK;
    // File mode cannot fall back to the reference: a missing name ends the call here, before
    // RunWithRecord has made a record.
    if (!Given(certFile)) {
        // The file name is replaced by an empty text when null, since printing a null pointer with
        // %s is undefined.
        if (missingLine)
            QIVO_LOGE("QivoClientProc", trace, missingLine, mode, certFile ? certFile : "");
        return -1;
    }
    // fromFile becomes true only after a successful read, so true always means that text holds the
    // certificate. A read error is returned unchanged.
    const int code = ReadCertificateText(*this, certFile, text);
    *fromFile = code == QIVO_OK;
    return code;
}

// Runs every PKCS#1 verification that accepts a certificate file. It resolves the mode, reads the
// file if the mode is 4, fills the record, and then calls the client function that the row
// selects.
int CQivoClientProc::P1VerifyFrame(const GP1VerifyRow& row, const char* cert, const char* digestAlg, int p1Mode,
                                   const char* certFile, const char* sign, int signLen, const char* data, int dataLen,
                                   int item, char* itemBuf, int* itemLen)
{
    // The value -1 means that the caller has no preference and the object's own setting applies.
    // With p1Mode -1 and m_iP1VerifyMode 4, the mode is 4 and the file is read.
    const int mode = p1Mode != -1 ? p1Mode : m_iP1VerifyMode;
    bool fromFile = false;
    std::string fileText;
    const int fileCode =
        CertificateFileStep(row.trace, row.missingLine, mode, 4, certFile, &fromFile, fileText);
    if (fileCode != QIVO_OK)
        return fileCode;
    // Points into fileText when the file was read, so that string must stay alive and unchanged
    // until RunWithRecord returns.
    const char* certArg = fromFile ? fileText.c_str() : cert;
    return RunWithRecord(
        row.trace,
        [&](ConfigInfo& r) {
            // WhenMode1 looks at the argument as passed, not at the resolved mode: with p1Mode -1
            // and an object setting of 1, the record gets mode 1 but the certificate digest does
            // not run.
            const bool certDigest = row.certDigest == CertDigest::Always ||
                                    (row.certDigest == CertDigest::WhenMode1 && p1Mode == 1);
            if (certDigest)
                DigestFromCertificate(*this, r, digestAlg, cert);
            Text(r.m_strDigestAlg, digestAlg);
            // Once the file has been read, the certificate itself is at hand, so mode 4 is turned
            // into 1. Mode 4 never gets into the record here, because a failed read has already
            // returned.
            r.m_iP1VerifyMode = fromFile ? 1 : mode;
            Text(r.m_strSignCertAlias, certArg);
        },
        [&](ConfigInfo& r) {
            QivoAdvanceSignClient client;
            // P1VerifySignG has no certificate argument and depends on the alias set above;
            // generalVerifySign receives certArg directly as well.
            if (row.p1Client)
                return client.P1VerifySignG(Bytes(data), &dataLen, row.code, sign, &signLen, &r, item, Bytes(itemBuf),
                                            itemLen);
            return client.generalVerifySign(certArg, Bytes(const_cast<char*>(data)), &dataLen, row.code, Bytes(sign),
                                            &r, &signLen, 0, 0, 0, item, Bytes(itemBuf), itemLen);
        });
}

int CQivoClientProc::P1VerifyGEx(const char* cert, const char* digestAlg, int p1Mode, const char* certFile,
                                 const char* sign, int signLen, const char* data, int dataLen, int item, char* itemBuf,
                                 int* itemLen)
{
    return P1VerifyFrame(kP1Verify, cert, digestAlg, p1Mode, certFile, sign, signLen, data, dataLen, item, itemBuf,
                         itemLen);
}

int CQivoClientProc::MOFP1VerifyEx(const char* cert, const char* digestAlg, int p1Mode, const char* certFile,
                                   const char* sign, int signLen, const char* data, int dataLen, int item,
                                   char* itemBuf, int* itemLen)
{
    return P1VerifyFrame(kMofP1Verify, cert, digestAlg, p1Mode, certFile, sign, signLen, data, dataLen, item,
                         itemBuf, itemLen);
}

int CQivoClientProc::UnionPay_P1VerifyGEx(const char* cert, const char* digestAlg, int p1Mode, const char* certFile,
                                          const char* sign, int signLen, const char* data, int dataLen, int item,
                                          char* itemBuf, int* itemLen)
{
    return P1VerifyFrame(kUnionPayP1Verify, cert, digestAlg, p1Mode, certFile, sign, signLen, data, dataLen, item,
                         itemBuf, itemLen);
}

int CQivoClientProc::UnformatNormalVerify(const char* cert, const char* digestAlg, int p1Mode, const char* certFile,
                                          const char* sign, int signLen, const char* data, int dataLen, int item,
                                          char* itemBuf, int* itemLen)
{
    return P1VerifyFrame(kUnformatNormalVerify, cert, digestAlg, p1Mode, certFile, sign, signLen, data, dataLen,
                         item, itemBuf, itemLen);
}

int CQivoClientProc::UnionPay_OneDigestSignVGEx(const char* cert, const char* digestAlg, int p1Mode,
                                                const char* certFile, const char* sign, int signLen,
                                                const char* data, int dataLen, int item, char* itemBuf, int* itemLen)
{
    return P1VerifyFrame(kUnionPayOneDigestVerify, cert, digestAlg, p1Mode, certFile, sign, signLen, data, dataLen,
                         item, itemBuf, itemLen);
}

// Runs the three envelope encryptions in the same way as P1VerifyFrame, except that the file mode
// is 3 and the setting that -1 falls back to is m_iencryptEnvelopCertId.
int CQivoClientProc::EnvelopeFrame(const GEnvelopeRow& row, const char* cert, const char* certFile, int certMode,
                                   const char* encAlg, const char* data, int len, char* out, int* outLen)
{
    const int mode = certMode != -1 ? certMode : m_iencryptEnvelopCertId;
    bool fromFile = false;
    std::string fileText;
    const int fileCode = CertificateFileStep(row.trace, row.missingLine, mode, 3, certFile, &fromFile, fileText);
    if (fileCode != QIVO_OK)
        return fileCode;
    const char* certArg = fromFile ? fileText.c_str() : cert;
    return RunWithRecord(
        row.trace,
        [&](ConfigInfo& r) {
            // Mode 3 ends at this method. For a certMode of 3 with a readable file the record
            // holds 1 and the client's first argument is the file's text; modes other than 3 are
            // stored as resolved.
            r.m_iencryptEnvelopCertId = fromFile ? 1 : mode;
            Text(r.m_strEncAlg, encAlg);
            // A certificate read from a file is passed to the client only as an argument; the
            // alias keeps the value the record came with.
            if (!fromFile)
                Text(r.m_strSignCertAlias, cert);
        },
        [&](ConfigInfo& r) {
            QivoAdvanceSignClient client;
            return client.generalSign(certArg, Bytes(data), len, row.code, Bytes(out), outLen, &r, 0, 0, 0, nullptr,
                                      nullptr);
        });
}

int CQivoClientProc::EncryptEnvelopGEx(const char* cert, const char* certFile, int certMode, const char* encAlg,
                                       const char* data, int len, char* out, int* outLen)
{
    return EnvelopeFrame(kEncryptEnvelop, cert, certFile, certMode, encAlg, data, len, out, outLen);
}

// The argument order differs from the other two envelope methods: encAlg comes second and certFile
// fourth. Both are const char*, so swapping them compiles without complaint.
int CQivoClientProc::MOFEncryptEnvelop(const char* cert, const char* encAlg, int certMode, const char* certFile,
                                       const char* data, int len, char* out, int* outLen)
{
    return EnvelopeFrame(kMofEncryptEnvelop, cert, certFile, certMode, encAlg, data, len, out, outLen);
}

int CQivoClientProc::MoreEncryptEnvelopGEx(const char* cert, const char* certFile, int certMode, const char* encAlg,
                                           const char* data, int len, char* out, int* outLen)
{
    return EnvelopeFrame(kMoreEncryptEnvelop, cert, certFile, certMode, encAlg, data, len, out, outLen);
}

// Sign and envelope: the encryption certificate is the reference, the signing certificate (or the
// certificate file in mode 3) goes to the envelope's signing-certificate text.
int CQivoClientProc::EncryptEnvelopeAndSignGEx(const char* encCert, const char* signCert, int certMode,
                                               const char* encAlg, const char* certFile, const char* data, int len,
                                               char* out, int* outLen)
{
    static const char kTrace[] = TRACE("EncryptEnvelopeAndSignGEx");
    // Resolved as in EnvelopeFrame, but the file read in mode 3 replaces signCert, not encCert.
    const int mode = certMode != -1 ? certMode : m_iencryptEnvelopCertId;
    bool fromFile = false;
    std::string fileText;
    const int fileCode = CertificateFileStep(kTrace, "[EncryptEnvelopeAndSignGEx] miEncryptEnvelopMode is %d,pszCertFileName:%s\n",
                                             mode, 3, certFile, &fromFile, fileText);
    if (fileCode != QIVO_OK)
        return fileCode;
    return RunWithRecord(
        kTrace,
        [&](ConfigInfo& r) {
            r.m_iencryptEnvelopCertId = fromFile ? 1 : mode;
            Text(r.m_strEncAlg, encAlg);
            // The file's text is assigned directly. Without a file, signCert goes through Text
            // like the other optional inputs.
            if (fromFile)
                r.m_strEncCertInfo = fileText;
            else
                Text(r.m_strEncCertInfo, signCert);
            Text(r.m_strSignCertAlias, encCert);
        },
        [&](ConfigInfo& r) {
            QivoAdvanceSignClient client;
            // encCert is used as given in every mode, both here and as the alias.
            // DecryptSignedEnvelopGEx opens the result under the same number 70.
            return client.generalSign(encCert, Bytes(data), len, 70, Bytes(out), outLen, &r, 0, 0, 0, nullptr,
                                      nullptr);
        });
}

namespace {

// An encryption and its decryption share one number, 41 or 63; the direction comes from calling
// generalSign or generalVerifySign.
struct AsymmRow {
    const char* trace;
    int code;
    bool certAsParam;   // the decryption passes the certificate as its parameter text
};
const AsymmRow kAsymmEncrypt{TRACE("AsymmEncryptG"), 41, true};
const AsymmRow kUnionPayAsymmEncrypt{TRACE("UnionPay_AsymmEncryptG"), 63, true};
const AsymmRow kAsymmDecrypt{TRACE("AsymmDecryptG"), 41, true};
const AsymmRow kUnionPayAsymmDecrypt{TRACE("UnionPay_AsymmDecryptG"), 63, false};

}  // namespace

int CQivoClientProc::AsymmEncryptG(const char* cert, int certMode, const char* data, int len, char* out, int* outLen)
{
    const AsymmRow& row = kAsymmEncrypt;
    return RunWithRecord(
        row.trace,
        [&](ConfigInfo& r) {
            // The certificate mode is applied as passed. There is no certificate file on this
            // path, so no mode is turned into another.
            Mode(r.m_iencryptEnvelopCertId, certMode);
            Text(r.m_strSignCertAlias, cert);
        },
        [&](ConfigInfo& r) {
            QivoAdvanceSignClient client;
            return client.generalSign(cert, Bytes(data), len, row.code, Bytes(out), outLen, &r, 0, 0, 0, nullptr,
                                      nullptr);
        });
}

int CQivoClientProc::UnionPay_AsymmEncryptG(const char* cert, int certMode, const char* data, int len, char* out,
                                            int* outLen)
{
    const AsymmRow& row = kUnionPayAsymmEncrypt;
    return RunWithRecord(
        row.trace,
        [&](ConfigInfo& r) {
            Mode(r.m_iencryptEnvelopCertId, certMode);
            Text(r.m_strSignCertAlias, cert);
        },
        [&](ConfigInfo& r) {
            QivoAdvanceSignClient client;
            return client.generalSign(cert, Bytes(data), len, row.code, Bytes(out), outLen, &r, 0, 0, 0, nullptr,
                                      nullptr);
        });
}

int CQivoClientProc::AsymmDecryptG(const char* cert, int certMode, const char* cipher, char* out, int* outLen,
                                   int* cipherLen, int item, char* itemBuf, int* itemLen)
{
    const AsymmRow& row = kAsymmDecrypt;
    return RunWithRecord(
        row.trace,
        [&](ConfigInfo& r) {
            Mode(r.m_iencryptEnvelopCertId, certMode);
            Text(r.m_strSignCertAlias, cert);
            // Must follow the Mode call above, because the helper picks the target text by the
            // mode now in the record. With a mode of 2 in the record, cert is stored as the alias
            // and also as m_strCertId.
            StoreEnvelopeCertificate(r, cert);
        },
        [&](ConfigInfo& r) {
            QivoAdvanceSignClient client;
            // The arguments are used in the reverse sense of a verification: the cipher text takes
            // the signature position, and out takes the data position, where the plain text is
            // returned.
            return client.generalVerifySign(row.certAsParam ? cert : nullptr, Bytes(out), outLen, row.code,
                                            Bytes(cipher), &r, cipherLen, 0, 0, 0, item, Bytes(itemBuf), itemLen);
        });
}

// The cipher length comes right after the cipher text here, while AsymmDecryptG has it after
// outLen. Both are int pointers, so the compiler does not notice a mix-up.
int CQivoClientProc::UnionPay_AsymmDecryptG(const char* cert, int certMode, const char* cipher, int* cipherLen,
                                            char* out, int* outLen, int item, char* itemBuf, int* itemLen)
{
    const AsymmRow& row = kUnionPayAsymmDecrypt;
    return RunWithRecord(
        row.trace,
        [&](ConfigInfo& r) {
            Mode(r.m_iencryptEnvelopCertId, certMode);
            Text(r.m_strSignCertAlias, cert);
            StoreEnvelopeCertificate(r, cert);
        },
        [&](ConfigInfo& r) {
            QivoAdvanceSignClient client;
            // The row's flag is false, so the first argument is null and the certificate reaches
            // the client through the record only.
            return client.generalVerifySign(row.certAsParam ? cert : nullptr, Bytes(out), outLen, row.code,
                                            Bytes(cipher), &r, cipherLen, 0, 0, 0, item, Bytes(itemBuf), itemLen);
        });
}

int CQivoClientProc::DecryptEnvelopGEx(const char* envelope, int* envelopeLen, char* out, int* outLen, int item,
                                       char* itemBuf, int* itemLen)
{
    return RunWithRecord(TRACE("DecryptEnvelopGEx"), [](ConfigInfo&) {},
                         [&](ConfigInfo& r) {
                             QivoAdvanceSignClient client;
                             // No certificate is named by the caller. Number 3 matches
                             // EncryptEnvelopGEx, and envelopeLen is the caller's own pointer, so
                             // the client can change it.
                             return client.generalVerifySign(nullptr, Bytes(out), outLen, 3, Bytes(envelope), &r,
                                                             envelopeLen, 0, 0, 0, item, Bytes(itemBuf), itemLen);
                         });
}

int CQivoClientProc::MOFDecryptEnvelop(const char* envelope, int envelopeLen, char* out, int* outLen, int item,
                                       char* itemBuf, int* itemLen)
{
    return RunWithRecord(TRACE("MOFDecryptEnvelop"), [](ConfigInfo&) {},
                         [&](ConfigInfo& r) {
                             QivoAdvanceSignClient client;
                             // Matches MOFEncryptEnvelop under number 46. The envelope length is a
                             // copy here, so the caller's value stays as it was.
                             return client.generalVerifySign(nullptr, Bytes(out), outLen, 46, Bytes(envelope), &r,
                                                             &envelopeLen, 0, 0, 0, item, Bytes(itemBuf), itemLen);
                         });
}

int CQivoClientProc::DecryptSignedEnvelopGEx(const char* envelope, int len, char* out, int* outLen, int item,
                                             char* itemBuf, int* itemLen)
{
    // The plain text comes back through out and outLen, which are passed on as the caller's
    // pointers; the address of len refers to the local copy.
    return generalVerifySignG(nullptr, out, outLen, 70, envelope, &len, 0, 0, 0, item, itemBuf, itemLen);
}

int CQivoClientProc::parsingEnvelopeGEx(const char* envelope, int len)
{
    int none = 0;
    // Sends the envelope under the number of MoreEncryptEnvelopGEx with no output buffer and no
    // item, so the return code is all that is handed back directly.
    return generalVerifySignG(nullptr, nullptr, &none, 74, envelope, &len, 0, 0, 0, -1, nullptr, nullptr);
}

// ---- PKCS#1 signatures over a digest the caller gives ----

namespace {

// Digest format 0 hexadecimal (the text's own length), 1 Base64, any other the bytes as given; at most
// the decoded-digest limit.
int DigestBytes(CQivoClientProc& proc, const char* format, const char* digest, int len, std::vector<BYTE>& out)
{
    // A null format gives -1, the bytes as given. atoi returns 0 for text that does not start with
    // a number, so a format such as "hex" is treated as hexadecimal.
    const int form = format ? std::atoi(format) : -1;
    int code = QIVO_OK;
    // The format numbers here are not those of KeyBytes, where hexadecimal is form 1; that is why
    // format 0 turns into a 1 in this call. len plays no part in this branch.
    if (form == 0)
        code = KeyBytes(proc, digest, 1, out);
    else if (form == 1)
        code = digest && len > 0 && DecodeBase64(digest, len, out) ? QIVO_OK : QIVO_ERR_BASE64_DECODE;
    else if (digest && len > 0)
        out.assign(digest, digest + len);
    else
        out.clear();
    // The limit applies to the bytes after decoding, whichever branch produced them. A missing
    // digest in the raw format passes with zero bytes.
    if (code == QIVO_OK && out.size() > static_cast<size_t>(kDecodedLimit))
        code = QIVO_ERR_PARAM;
    return code;
}

}  // namespace

int CQivoClientProc::Qivo_p1DigestSignGEx(const char* cert, const char* digestFormat, const char* digest, int len,
                                          char* out, int* outLen)
{
    std::vector<BYTE> bytes;
    // Decoding comes first, so a malformed digest returns its error before any record or client
    // exists.
    const int code = DigestBytes(*this, digestFormat, digest, len, bytes);
    if (code != QIVO_OK)
        return code;
    return RunWithRecord(TRACE("Qivo_p1DigestSignGEx"), [&](ConfigInfo& r) { Text(r.m_strSignCertAlias, cert); },
                         [&](ConfigInfo& r) {
                             QivoAdvanceSignClient client;
                             // The decoded bytes are read through the vector's pointer, and the
                             // vector lives until RunWithRecord has returned. The number 67 is
                             // shared with Qivo_p1DigestVerifyGEx.
                             return client.generalSign(cert, bytes.data(), static_cast<int>(bytes.size()), 67,
                                                       Bytes(out), outLen, &r, 0, 0, 0, nullptr, nullptr);
                         });
}

int CQivoClientProc::Qivo_p1DigestVerifyGEx(const char* cert, const char* /*unused*/, const char* digestFormat,
                                            const char* digest, int len, const char* sign, int signLen)
{
    std::vector<BYTE> bytes;
    const int code = DigestBytes(*this, digestFormat, digest, len, bytes);
    if (code != QIVO_OK)
        return code;
    return RunWithRecord(TRACE("Qivo_p1DigestVerifyGEx"), [&](ConfigInfo& r) { Text(r.m_strSignCertAlias, cert); },
                         [&](ConfigInfo& r) {
                             QivoAdvanceSignClient client;
                             // The client takes the length by address, so the vector's size is
                             // copied into a variable first.
                             int count = static_cast<int>(bytes.size());
                             return client.P1VerifySignG(bytes.data(), &count, 67, sign, &signLen, &r, -1, nullptr,
                                                         nullptr);
                         });
}

// ---- Symmetric operations with the caller's key ----

// Two characters to a byte, an odd last digit alone; -1 (nothing written) on a character that is not a
// hexadecimal digit.
int CQivoClientProc::HexTextToBytes(const char* hex, unsigned char* out, int* count)
{
    // A null text counts as empty: nothing is written and both count and the return value are 0.
    const size_t n = hex ? std::strlen(hex) : 0;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // All characters are checked before the first byte is written, which is what leaves out
    // untouched on an error. It also lets the loops below use nibble without testing for -1.
    for (size_t i = 0; i < n; ++i) {
        if (nibble(hex[i]) < 0) {
            if (count)
                *count = 0;
            return -1;
        }
    }
    // The first digit of a pair is the high half. For "1aF", n is 3, so one pair gives 1 * 16 + 10
    // = 26 in out[0]. out has no size argument; the caller must provide n / 2 + n % 2 bytes.
    for (size_t i = 0; i < n / 2; ++i)
        out[i] = static_cast<unsigned char>(nibble(hex[2 * i]) * 16 + nibble(hex[2 * i + 1]));
    // The single last digit becomes a value of its own in the low half: the F of "1aF" gives 15 in
    // out[1], not 240, and the result is 2 bytes.
    if (n % 2)
        out[n / 2] = static_cast<unsigned char>(nibble(hex[n - 1]));
    const int written = static_cast<int>(n / 2 + n % 2);
    if (count)
        *count = written;
    return written;
}

int CQivoClientProc::SymmEncryptGEx(const char* key, const char* data, int len, char* out, int* outLen)
{
    // The key takes the certificate's place in the general call. Outside mode 0 distinguishes this
    // from SymmEncryptOutKeyGEx, which passes its key form there.
    return generalSignG(key, data, len, out, outLen, 8, 0, 0, nullptr);
}

int CQivoClientProc::SymmDecryptGEx(const char* key, const char* cipher, int len, char* out, int* outLen, int item,
                                    char* itemBuf, int* itemLen)
{
    // With the flag set, the cipher bytes go to the client as they are. Otherwise they are turned
    // into Base64 and sent with VerifyRequestWithText, which takes no item arguments.
    if (m_iGFlag != 0)
        return generalVerifySignG(key, out, outLen, 8, cipher, &len, 0, 0, 0, item, itemBuf, itemLen);
    int textLen = 0;
    // The first call has no buffer and serves to learn the text length; the second one fills a
    // buffer of that size.
    int code = GetBase64EnCodeEx(cipher, len, nullptr, &textLen);
    if (code != QIVO_OK)
        return code;
    // The extra zero element ends the text, which matters because VerifyRequestWithText is given a
    // pointer without a length. A textLen of 24 makes 25 elements.
    std::vector<char> text(static_cast<size_t>(textLen) + 1, '\0');
    code = GetBase64EnCodeEx(cipher, len, text.data(), &textLen);
    if (code != QIVO_OK)
        return code;
    return VerifyRequestWithText(key, out, outLen, 8, text.data(), 0, 0, 0, 0);
}

int CQivoClientProc::SymmEncryptOutKeyGEx(const char* key, const char* data, int len, char* out, int* outLen,
                                          int keyForm)
{
    std::vector<BYTE> keyBytes;
    // The key is decoded according to keyForm before anything else, so a bad key returns its error
    // without starting an operation.
    const int code = KeyBytes(*this, key, keyForm, keyBytes);
    if (code != QIVO_OK)
        return code;
    const std::string bytes(keyBytes.begin(), keyBytes.end());
    // The full key goes in as the string, and its C text fills the certificate argument. keyForm
    // is used a second time as the outside mode of the record.
    return GeneralSignKeyG(&bytes, bytes.c_str(), data, len, out, outLen, 8, keyForm, 0, nullptr);
}

int CQivoClientProc::SymmDecryptOutKeyGEx(const char* key, const char* cipher, int /*unused*/, char* out,
                                          int* outLen, int keyForm, bool hex, int item, char* itemBuf, int* itemLen)
{
    std::vector<BYTE> keyBytes;
    int code = KeyBytes(*this, key, keyForm, keyBytes);
    if (code != QIVO_OK)
        return code;
    std::vector<BYTE> cipherBytes;
    // The cipher is text too, hexadecimal when hex is true, and its length is found from the text;
    // the unnamed int argument is ignored. Without a cipher the vector stays empty and code keeps
    // the success of the key step.
    if (Given(cipher))
        code = KeyBytes(*this, cipher, hex ? 1 : 0, cipherBytes);
    if (code != QIVO_OK)
        return code;
    const std::string bytes(keyBytes.begin(), keyBytes.end());
    // A modifiable copy of the decoded size, because the length is passed by address. It counts
    // decoded bytes, so 32 hexadecimal digits give 16.
    int cipherLen = static_cast<int>(cipherBytes.size());
    // keyForm goes in as the outside mode, as in SymmEncryptOutKeyGEx, so both directions must be
    // called with the same form. The key string and the cipher vector are locals that stay alive
    // throughout this call.
    return GeneralVerifyKeyG(&bytes, bytes.c_str(), out, outLen, 8, reinterpret_cast<const char*>(cipherBytes.data()),
                             &cipherLen, keyForm, item, itemBuf, itemLen);
}
