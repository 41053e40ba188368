// Advanced-signature file operations: file signatures, envelopes, PDF/APK/eb signatures and seals, the
// PBC structure pair, file time stamps and symmetric file operations. Each hands one file to a block-wise
// operation of a fresh advanced-signature client on a per-call record and stores the outcome.
#include <cstdlib>
#include <string>
#include <vector>

#include "clientapi/client/CQivoClientProc.h"
#include "clientapi/client/GCallInputs.h"
#include "clientapi/records/QivoResultCodes.h"
#include "clientapi/transport/service/QivoAdvanceSignClient.h"
#include "clientapi/transport/service/ServiceReply.h"

using namespace GCallInputs;

// Adjacent string literals are joined by the compiler, so name must itself be a literal. The
// result has static storage, which lets the constant rows below keep it as a bare pointer.
#define TRACE(name) "CQivoClientProc::" name

namespace {

// Request codes of the file operations: the first with block size 0, the second otherwise.
struct CodePair {
    int whole;
    int blocks;
    // Zero is the one value that selects whole; any other block size, even a negative one, selects
    // blocks. With {2, 53}, For(0) gives 2 and For(4096) gives 53.
    int For(int blockSize) const { return blockSize == 0 ? whole : blocks; }
};

// Constant pairing of a trace name with its request codes, used by signing and by verifying or
// decrypting methods alike. The method picks the code from its row at call time, because the block
// size belongs to the object.
struct FileSignRow {
    const char* trace;
    CodePair codes;
};
const FileSignRow kAttachSignFile{TRACE("AttachSignFromFileGEx"), {2, 53}};
const FileSignRow kDetachSignFile{TRACE("DetachSignFromFileGEx"), {1, 54}};
const FileSignRow kMofDetachSignFile{TRACE("MOF_DetachSignFromFileGEx"), {44, 82}};
const FileSignRow kP1SignFile{TRACE("P1SignFromFileGEx"), {9, 43}};
// Both codes are equal, and the method reads whole directly, so the block size has no influence on
// the request. The same holds for the APK row.
const FileSignRow kEbFileSign{TRACE("ebFileSignGEx"), {79, 79}};
const FileSignRow kApkSign{TRACE("APKSignGEx"), {66, 66}};

// The decrypting and verifying rows repeat the pairs of their counterparts: {3, 55} is also in
// kEnvelopFile and {1, 54} in kDetachSignFile. The direction is expressed by which client method
// gets the code, so a pair changed on one side has to change on the other.
const FileSignRow kDecryptEnvelopFile{TRACE("DecryptEnvelopFromFileGEx"), {3, 55}};
const FileSignRow kMofDecryptEnvelopFile{TRACE("MOF_DecryptEnvelopFromFileGEx"), {46, 83}};
const FileSignRow kDetachVerifyFile{TRACE("DetachVerifyFromFileGEx"), {1, 54}};
const FileSignRow kMofDetachVerifyFile{TRACE("MOF_DetachVerifyFromFileGEx"), {44, 82}};

}  // namespace

// The envelope file rows share the data envelopes' row type.
struct GEnvelopeFileRow {
    // This type sits outside the unnamed namespaces because EnvelopeFileFrame, a member of
    // CQivoClientProc, takes it by reference. Inside one it would be a different type from the one
    // the class declares.
    const char* trace;
    CodePair codes;
    // A printf-style format taking an int and a string, in that order, which is passed to
    // CertificateFileStep. It may be null, as in kMoreEnvelopFile.
    const char* missingLine;
    // Tells EnvelopeFileFrame whether the caller's certificate reference also goes into the
    // record's m_strSignCertAlias. It has no effect once the certificate came from a file.
    bool setsAlias;
};

namespace {

const GEnvelopeFileRow kEnvelopFile{TRACE("EncryptEnvelopFromFileGEx"), {3, 55},
                                    "EncryptEnvelopFromFileGEx config.m_iencryptEnvelopCertId:%d pszCertFileName:%s\r\n",
                                    true};
const GEnvelopeFileRow kMofEnvelopFile{
    TRACE("MOF_EncryptEnvelopFromFileGEx"), {46, 83},
    "MOF_EncryptEnvelopFromFileGEx config.m_iencryptEnvelopCertId:%d pszCertFileName:%s\r\n", true};
// The only envelope row without a format line and without the alias, so for this operation the
// certificate travels solely as the client call's argument.
const GEnvelopeFileRow kMoreEnvelopFile{TRACE("MoreEncryptEnvelopFileGEx"), {74, 75}, nullptr, false};

// One signing run of a file: certificate reference, input, code, result buffer, output, seal id, cert file.
int SignFile(ConfigInfo& r, const char* cert, const char* inFile, int code, char* out, int* outLen,
             const char* outFile, const char* sealId, const char* certFile, int v1 = 0, int v2 = 0)
{
    // The client lives for this one call, so no client state carries over between file operations;
    // what must persist goes through the record r. Note the reordering: v1 and v2 come last here,
    // so that they can default to 0, but the client expects them right after the certificate.
    QivoAdvanceSignClient client;
    return client.generalSignFromFile(cert, v1, v2, inFile, code, Bytes(out), outLen, &r, outFile, sealId, certFile);
}

// Counterpart of SignFile for verifying and decrypting. fileA is the file to be processed, while
// fileB is the second file: the original data for detached signatures, the output for decryption.
// item, itemBuf and itemLen are handed on for the caller's requested item.
int VerifyFile(ConfigInfo& r, const char* cert, const char* fileA, int code, const char* sign, int signLen,
               const char* fileB, int item, char* itemBuf, int* itemLen, int v1 = 0, int v2 = 0)
{
    // Here the client takes v1 and v2 between fileB and the record, not after the certificate as
    // in signing. They are all plain ints, so the compiler would not notice a mix-up with item or
    // signLen.
    QivoAdvanceSignClient client;
    return client.generalVerifySignFromFile(cert, fileA, code, Bytes(sign), signLen, fileB, v1, v2, &r, item,
                                            Bytes(itemBuf), itemLen);
}

}  // namespace

// ---- The object's two G file frames ----

int CQivoClientProc::SignFromFileKeyG(const std::string* keyBytes, const char* cert, const char* inFile, int code,
                                      const char* outFile, int outsideMode)
{
    // The first lambda fills the per-call record and the second makes the request on it. Both
    // capture by reference, so they may use the arguments only while this call is running. The
    // request gets no result buffer or length, which leaves outFile as the only destination
    // passed.
    return RunWithRecord(
        TRACE("SignFromFileG"),
        [&](ConfigInfo& r) {
            Text(r.m_strSignCertAlias, cert);
            r.m_iOutsideMode = outsideMode;
            // The key is passed as a std::string because it may contain zero bytes. cert carries
            // no length, so a reader of it stops at the first zero, while keyBytes keeps the full
            // size.
            UseKeyBytes(r, keyBytes);
        },
        [&](ConfigInfo& r) { return SignFile(r, cert, inFile, code, nullptr, nullptr, outFile, nullptr, nullptr); });
}

int CQivoClientProc::VerifySignFromFileKeyG(const std::string* keyBytes, const char* cert, const char* fileA,
                                            int code, const char* signData, int signLen, const char* fileB,
                                            int outsideMode, int item, char* itemBuf, int* itemLen)
{
    // Mirrors SignFromFileKeyG: the same three record settings, then the verifying call. The trace
    // name is the one VerifySignFromFileG uses too, so the trace name alone doesn't tell the two
    // apart.
    return RunWithRecord(
        TRACE("VerifySignFromFileG"),
        [&](ConfigInfo& r) {
            Text(r.m_strSignCertAlias, cert);
            r.m_iOutsideMode = outsideMode;
            UseKeyBytes(r, keyBytes);
        },
        [&](ConfigInfo& r) {
            return VerifyFile(r, cert, fileA, code, signData, signLen, fileB, item, itemBuf, itemLen);
        });
}

int CQivoClientProc::SignFromFileG(const char* cert, int value1, int value2, const char* inFile, int code, char* out,
                                   int* outLen, const char* outFile, const char* text, const char* certFile,
                                   int outsideMode)
{
    // Differs from SignFromFileKeyG in that no key bytes are put in the record and that the result
    // buffer, both values, text and certFile reach the client. text takes the place of the seal id
    // in SignFile.
    return RunWithRecord(
        TRACE("SignFromFileG"),
        [&](ConfigInfo& r) {
            Text(r.m_strSignCertAlias, cert);
            r.m_iOutsideMode = outsideMode;
        },
        [&](ConfigInfo& r) {
            return SignFile(r, cert, inFile, code, out, outLen, outFile, text, certFile, value1, value2);
        });
}

int CQivoClientProc::VerifySignFromFileG(const char* cert, const char* fileA, int code, const char* signData,
                                         int signLen, const char* fileB, int value1, int value2, int outsideMode,
                                         int item, char* itemBuf, int* itemLen)
{
    // Same record set-up as SignFromFileG. The time stamp, multi-person and signed envelope
    // methods at the end use this frame rather than FileVerifyFrame, and so set neither a digest
    // algorithm nor a P1 mode.
    return RunWithRecord(
        TRACE("VerifySignFromFileG"),
        [&](ConfigInfo& r) {
            Text(r.m_strSignCertAlias, cert);
            r.m_iOutsideMode = outsideMode;
        },
        [&](ConfigInfo& r) {
            return VerifyFile(r, cert, fileA, code, signData, signLen, fileB, item, itemBuf, itemLen, value1, value2);
        });
}

int CQivoClientProc::SignEnvelopeFromFileG(const char* cert, const char* encCert, int ignored1, int ignored2,
                                           const char* inFile, int code, char* out, int* outLen, const char* outFile)
{
    // The set-up lambda is empty, so the record goes out as RunWithRecord provides it and both
    // certificates travel as arguments only. Despite their names, ignored1 and ignored2 are
    // forwarded to the client.
    return RunWithRecord(TRACE("SignEnvelopeFromFileG"), [](ConfigInfo&) {},
                         [&](ConfigInfo& r) {
                             QivoAdvanceSignClient client;
                             return client.signEnvelopeFromFile(cert, encCert, ignored1, ignored2, inFile, code,
                                                                Bytes(out), outLen, outFile, &r);
                         });
}

int CQivoClientProc::SignFromFileGenstructureG(const char* cert, const char* data, int dataLen, int ignored, int code,
                                               char* out, int* outLen, const char* outFile, const char* sealId,
                                               const char* certFile)
{
    // The input is a memory block with an explicit length, not a file name, so data may contain
    // zero bytes. The parameter ignored is still passed on, between the length and the code.
    return RunWithRecord(TRACE("SignFromFileGenstructureG"), [](ConfigInfo&) {},
                         [&](ConfigInfo& r) {
                             QivoAdvanceSignClient client;
                             return client.genstructureSignFromFile(cert, Bytes(data), dataLen, ignored, code,
                                                                    Bytes(out), outLen, &r, outFile, sealId, certFile);
                         });
}

int CQivoClientProc::VerifyFromFileGenstructureG(const char* cert, const char* inFile, int code, int v1, int v2,
                                                 const char* outFile, char* out, int* outLen)
{
    // Reverse of SignFromFileGenstructureG, but it reads its input from a file. No setting is
    // added to the record.
    return RunWithRecord(TRACE("VerifyFromFileGenstructureG"), [](ConfigInfo&) {},
                         [&](ConfigInfo& r) {
                             QivoAdvanceSignClient client;
                             return client.degenstructureVerifyFromFile(cert, inFile, code, v1, v2, outFile,
                                                                        Bytes(out), outLen, &r);
                         });
}

// ---- Shared file frames ----

int CQivoClientProc::FileSignFrame(const char* trace, int code, const char* cert, const char* digestAlg, int sealMode,
                                   const char* inFile, const char* outFile, const char* sealId, const char* certFile,
                                   char* out, int* outLen, int v1, int v2)
{
    // Common path of the signing, sealing and symmetric encryption methods. cert is used twice, as
    // the record's alias and as the client's argument; for symmetric encryption it holds the key.
    // The caller has already chosen the code, so the block size isn't looked at here.
    return RunWithRecord(
        trace,
        [&](ConfigInfo& r) {
            Text(r.m_strSignCertAlias, cert);
            Text(r.m_strDigestAlg, digestAlg);
            // kNoSealMode is a marker for operations without a seal and leaves the record's seal
            // mode as it was. Any other value is handed to SealMode.
            if (sealMode != kNoSealMode)
                SealMode(r.m_iSealCertMode, sealMode);
        },
        [&](ConfigInfo& r) { return SignFile(r, cert, inFile, code, out, outLen, outFile, sealId, certFile, v1, v2); });
}

int CQivoClientProc::FileVerifyFrame(const char* trace, int code, const char* cert, const char* digestAlg, int p1Mode,
                                     const char* fileA, const char* sign, int signLen, const char* fileB, int item,
                                     char* itemBuf, int* itemLen, int v1, int v2)
{
    // Common path of verification and decryption. Many callers have no certificate, digest or
    // signature and pass null, null and a length of 0; the frame forwards these without testing
    // them.
    return RunWithRecord(
        trace,
        [&](ConfigInfo& r) {
            // Callers that have no P1 mode of their own pass -1. P1VerifyFromFileGEx passes 1 when
            // it read the certificate from a file, and ebFileSignGVEx passes its caller's
            // verifyMode.
            Mode(r.m_iP1VerifyMode, p1Mode);
            Text(r.m_strDigestAlg, digestAlg);
            Text(r.m_strSignCertAlias, cert);
        },
        [&](ConfigInfo& r) {
            return VerifyFile(r, cert, fileA, code, sign, signLen, fileB, item, itemBuf, itemLen, v1, v2);
        });
}

int CQivoClientProc::EnvelopeFileFrame(const GEnvelopeFileRow& row, const char* cert, const char* certFile,
                                       int certMode, const char* encAlg, const char* inFile, const char* outFile,
                                       char* out, int* outLen)
{
    // -1 means "use the object's configured mode". If m_iencryptEnvelopCertId is 3, a certMode of
    // -1 gives 3 and a certMode of 2 gives 2.
    const int mode = certMode != -1 ? certMode : m_iencryptEnvelopCertId;
    bool fromFile = false;
    std::string fileText;
    // The 3 is the mode in which certFile counts, as 4 is for P1 verification. On success fromFile
    // tells whether fileText now holds the certificate; on failure the method ends here and no
    // request is made.
    const int fileCode = CertificateFileStep(row.trace, row.missingLine, mode, 3, certFile, &fromFile, fileText);
    if (fileCode != QIVO_OK)
        return fileCode;
    // certArg may point into fileText, so fileText must stay alive and unchanged until
    // RunWithRecord returns.
    const char* certArg = fromFile ? fileText.c_str() : cert;
    // Chosen from the object's block size, not the record's. For kMoreEnvelopFile a block size of
    // 0 gives 74 and any other gives 75.
    const int code = row.codes.For(m_iBlockSize);
    return RunWithRecord(
        row.trace,
        [&](ConfigInfo& r) {
            // Once the file has been read, the certificate argument carries its text instead of a
            // reference, so the record gets mode 1 and not the mode that asked for the file. Mode
            // 3 with a file read is recorded as 1; mode 2 without one stays 2.
            r.m_iencryptEnvelopCertId = fromFile ? 1 : mode;
            Text(r.m_strEncAlg, encAlg);
            // With a certificate file the caller's cert is not used for the request, so it must
            // not end up in the alias either.
            if (row.setsAlias && !fromFile)
                Text(r.m_strSignCertAlias, cert);
        },
        [&](ConfigInfo& r) { return SignFile(r, certArg, inFile, code, out, outLen, outFile, nullptr, nullptr); });
}

// ---- Envelopes ----

int CQivoClientProc::EncryptEnvelopFromFileGEx(const char* cert, const char* certFile, int certMode,
                                               const char* encAlg, const char* inFile, const char* outFile)
{
    // The two null arguments mean that no result buffer is offered; the envelope can only go to
    // outFile.
    return EnvelopeFileFrame(kEnvelopFile, cert, certFile, certMode, encAlg, inFile, outFile, nullptr, nullptr);
}

int CQivoClientProc::MOF_EncryptEnvelopFromFileGEx(const char* cert, const char* certFile, int certMode,
                                                   const char* encAlg, const char* inFile, const char* outFile)
{
    return EnvelopeFileFrame(kMofEnvelopFile, cert, certFile, certMode, encAlg, inFile, outFile, nullptr, nullptr);
}

int CQivoClientProc::MoreEncryptEnvelopFileGEx(const char* cert, int certMode, const char* encAlg,
                                               const char* certFile, const char* inFile, const char* outFile,
                                               char* out, int* outLen)
{
    // The public parameter order differs from the frame's: certFile comes after encAlg here but
    // directly after cert there. Both are const char*, so swapped arguments would still compile.
    return EnvelopeFileFrame(kMoreEnvelopFile, cert, certFile, certMode, encAlg, inFile, outFile, out, outLen);
}

// The encryption certificate (or the certificate file's) first, the signing certificate second.
int CQivoClientProc::EncryptSignedEnvelopFromFileGEX(const char* encCert, const char* signCert, int certMode,
                                                     const char* encAlg, const char* certFile, const char* inFile,
                                                     const char* outFile, char* out, int* outLen)
{
    // A named array, since the same trace text is needed for the certificate file step and for the
    // record run.
    static const char kTrace[] = TRACE("EncryptSignedEnvelopFromFileGEX");
    // Same fallback as in EnvelopeFileFrame: -1 takes the configured mode. That frame can't be
    // reused because this operation needs two certificates and a different client call.
    const int mode = certMode != -1 ? certMode : m_iencryptEnvelopCertId;
    bool fromFile = false;
    std::string fileText;
    const int fileCode =
        CertificateFileStep(kTrace, "[EncryptSignedEnvelopFromFileGEX] config.m_iIsCertBase64:%d pszCertFileName:%s\n",
                            mode, 3, certFile, &fromFile, fileText);
    if (fileCode != QIVO_OK)
        return fileCode;
    // Only the encryption certificate can be replaced by the file's text; signCert is passed on as
    // given. The pointer depends on fileText, which outlives the request.
    const char* encArg = fromFile ? fileText.c_str() : encCert;
    return RunWithRecord(
        kTrace,
        [&](ConfigInfo& r) {
            r.m_iencryptEnvelopCertId = fromFile ? 1 : mode;
            Text(r.m_strEncAlg, encAlg);
            Text(r.m_strSignCertAlias, encCert);
        },
        [&](ConfigInfo& r) {
            QivoAdvanceSignClient client;
            // The request code is 3 whatever the block size, and the two zeros fill the values
            // that SignEnvelopeFromFileG exposes as parameters.
            return client.signEnvelopeFromFile(encArg, signCert, 0, 0, inFile, 3, Bytes(out), outLen, outFile, &r);
        });
}

int CQivoClientProc::DecryptEnvelopFromFileGEx(const char* inFile, const char* outFile, int item, char* itemBuf,
                                               int* itemLen)
{
    const FileSignRow& row = kDecryptEnvelopFile;
    // Decryption runs through the verify frame with inFile as fileA and outFile as fileB. With the
    // row {3, 55}, a block size of 0 sends 3 and 1024 sends 55, matching EncryptEnvelopFromFileGEx
    // under the same setting.
    return FileVerifyFrame(row.trace, row.codes.For(m_iBlockSize), nullptr, nullptr, -1, inFile, nullptr, 0, outFile,
                           item, itemBuf, itemLen, 0, 0);
}

int CQivoClientProc::MOF_DecryptEnvelopFromFileGEx(const char* inFile, const char* outFile, int item, char* itemBuf,
                                                   int* itemLen)
{
    const FileSignRow& row = kMofDecryptEnvelopFile;
    return FileVerifyFrame(row.trace, row.codes.For(m_iBlockSize), nullptr, nullptr, -1, inFile, nullptr, 0, outFile,
                           item, itemBuf, itemLen, 0, 0);
}

// ---- Signatures and their verification ----

int CQivoClientProc::AttachSignFromFileGEx(const char* cert, const char* digestAlg, const char* inFile,
                                           const char* outFile)
{
    // The six trailing arguments are seal id, certificate file, result buffer, its length and the
    // two values. None apply here, so the signature can only go to outFile.
    const FileSignRow& row = kAttachSignFile;
    return FileSignFrame(row.trace, row.codes.For(m_iBlockSize), cert, digestAlg, kNoSealMode, inFile, outFile,
                         nullptr, nullptr, nullptr, nullptr, 0, 0);
}

int CQivoClientProc::DetachSignFromFileGEx(const char* cert, const char* digestAlg, const char* inFile,
                                           const char* outFile)
{
    const FileSignRow& row = kDetachSignFile;
    return FileSignFrame(row.trace, row.codes.For(m_iBlockSize), cert, digestAlg, kNoSealMode, inFile, outFile,
                         nullptr, nullptr, nullptr, nullptr, 0, 0);
}

int CQivoClientProc::MOF_DetachSignFromFileGEx(const char* cert, const char* digestAlg, const char* inFile,
                                               const char* outFile)
{
    const FileSignRow& row = kMofDetachSignFile;
    return FileSignFrame(row.trace, row.codes.For(m_iBlockSize), cert, digestAlg, kNoSealMode, inFile, outFile,
                         nullptr, nullptr, nullptr, nullptr, 0, 0);
}

int CQivoClientProc::P1SignFromFileGEx(const char* cert, const char* digestAlg, const char* inFile, int value1,
                                       int value2, const char* outFile, char* out, int* outLen)
{
    // Unlike the other signature methods of this group, this one also hands the caller's buffer,
    // its length and both values to the client.
    const FileSignRow& row = kP1SignFile;
    return FileSignFrame(row.trace, row.codes.For(m_iBlockSize), cert, digestAlg, kNoSealMode, inFile, outFile,
                         nullptr, nullptr, out, outLen, value1, value2);
}

// With blocks on, the signer certificates of the signed file go with the request.
int CQivoClientProc::AttachVerifyFromFileGEx(const char* inFile, const char* outFile, int item, char* itemBuf,
                                             int* itemLen)
{
    // Without blocks one request with code 2 is enough. With blocks the certificates must be
    // extracted first, because they are part of the request that follows.
    if (m_iBlockSize == 0)
        return FileVerifyFrame(TRACE("AttachVerifyFromFileGEx"), 2, nullptr, nullptr, -1, inFile, nullptr, 0, outFile,
                               item, itemBuf, itemLen, 0, 0);
    unsigned char* certs = nullptr;
    int certLen = 0;
    // certs is allocated by the callee and owned by this method afterwards. A failure is kept in
    // code rather than returned, so that the record run below still takes place and returns it.
    int code = ExtractSignedDataCertificates(inFile, outFile, &certs, &certLen);
    std::string text;
    if (code == QIVO_OK) {
        // Encoding has to come before the free below, since it reads the extracted buffer. An
        // empty text is treated as an encoding failure.
        text = EncodeBase64(certs, static_cast<size_t>(certLen));
        if (text.empty())
            code = QIVO_ERR_BASE64_ENCODE;
    }
    // Runs on success and on failure alike; free accepts the null pointer that remains if nothing
    // was allocated.
    std::free(certs);
    return RunWithRecord(
        TRACE("AttachVerifyFromFileGEx"),
        [&](ConfigInfo& r) {
            // The certificate text goes into this call's record only, so the object's own
            // m_strDSCert is not changed, in contrast to DecryptSignedEnvelopFromFileGEX.
            r.m_strDSCert = text;
            Text(r.m_strSignCertAlias, text.c_str());
        },
        [&](ConfigInfo& r) {
            // A failed extraction or encoding ends the run here with its own code, before any
            // client is created.
            if (code != QIVO_OK)
                return code;
            // 53 is the block code of kAttachSignFile, written out because the zero case has
            // already returned above.
            return VerifyFile(r, text.c_str(), inFile, 53, nullptr, 0, outFile, item, itemBuf, itemLen);
        });
}

int CQivoClientProc::DetachVerifyFromFileGEx(const char* digestAlg, const char* signFile, const char* dataFile,
                                             int item, char* itemBuf, int* itemLen)
{
    const FileSignRow& row = kDetachVerifyFile;
    // The signature is supplied as a file in fileA and the signed data in fileB, which is why the
    // in-memory signature is null with length 0.
    return FileVerifyFrame(row.trace, row.codes.For(m_iBlockSize), nullptr, digestAlg, -1, signFile, nullptr, 0,
                           dataFile, item, itemBuf, itemLen, 0, 0);
}

int CQivoClientProc::MOF_DetachVerifyFromFileGEx(const char* digestAlg, const char* signFile, const char* dataFile,
                                                 int item, char* itemBuf, int* itemLen)
{
    const FileSignRow& row = kMofDetachVerifyFile;
    return FileVerifyFrame(row.trace, row.codes.For(m_iBlockSize), nullptr, digestAlg, -1, signFile, nullptr, 0,
                           dataFile, item, itemBuf, itemLen, 0, 0);
}

// The certificate file is read under the configured verify mode 4.
int CQivoClientProc::P1VerifyFromFileGEx(const char* cert, const char* digestAlg, const char* signFile,
                                         const char* sign, int signLen, const char* dataFile, int value1, int value2,
                                         const char* certFile, int item, char* itemBuf, int* itemLen)
{
    static const char kTrace[] = TRACE("P1VerifyFromFileGEx");
    bool fromFile = false;
    std::string fileText;
    // The mode comes from the object's m_iP1VerifyMode; there is no per-call override as with the
    // envelopes. If it is 4 and the file is read, fileText replaces cert.
    const int fileCode =
        CertificateFileStep(kTrace, "P1VerifyFromFileGEx config.m_iIsCertBase64:%d pszCertFileName:%s\r\n",
                            m_iP1VerifyMode, 4, certFile, &fromFile, fileText);
    if (fileCode != QIVO_OK)
        return fileCode;
    // 9 and 43 are the pair of kP1SignFile. With a certificate from the file the record's mode is
    // given as 1 to match the text now passed as cert; otherwise -1 is passed. fileText stays
    // alive until the frame returns.
    return FileVerifyFrame(kTrace, m_iBlockSize == 0 ? 9 : 43, fromFile ? fileText.c_str() : cert, digestAlg,
                           fromFile ? 1 : -1, signFile, sign, signLen, dataFile, item, itemBuf, itemLen, value1,
                           value2);
}

// ---- Symmetric file operations ----

int CQivoClientProc::SymmEncryptFromFileGEx(const char* key, const char* inFile, const char* outFile)
{
    // The key takes the certificate's place in the frame, so it reaches both the client argument
    // and the record's alias field. Decryption passes it the same way and has to use the same
    // pair, 8 and 56.
    return FileSignFrame(TRACE("SymmEncryptFromFileGEx"), m_iBlockSize == 0 ? 8 : 56, key, nullptr, kNoSealMode,
                         inFile, outFile, nullptr, nullptr, nullptr, nullptr, 0, 0);
}

int CQivoClientProc::SymmDecryptFromFileGEx(const char* key, const char* inFile, const char* outFile, int item,
                                            char* itemBuf, int* itemLen)
{
    return FileVerifyFrame(TRACE("SymmDecryptFromFileGEx"), m_iBlockSize == 0 ? 8 : 56, key, nullptr, -1, inFile,
                           nullptr, 0, outFile, item, itemBuf, itemLen, 0, 0);
}

int CQivoClientProc::SymmEncryptOutKeyFileGEx(const char* key, const char* inFile, const char* outFile, int keyForm)
{
    std::vector<BYTE> keyBytes;
    // KeyBytes turns the key text into raw bytes according to keyForm. A failure returns before
    // any record is set up.
    const int code = KeyBytes(*this, key, keyForm, keyBytes);
    if (code != QIVO_OK)
        return code;
    // The copy gives a terminating zero, which the vector lacks, and keeps the exact length. For
    // the bytes 41 00 42 size() is 3, while a reader of c_str() sees just one character, so both
    // forms are passed on.
    const std::string bytes(keyBytes.begin(), keyBytes.end());
    // Code 56 is sent whatever the block size, unlike in SymmEncryptFromFileGEx. keyForm doubles
    // as the outside mode of the record, and bytes must live until the call returns.
    return SignFromFileKeyG(&bytes, bytes.c_str(), inFile, 56, outFile, keyForm);
}

int CQivoClientProc::SymmDecryptOutKeyFileGEx(const char* key, const char* inFile, const char* outFile, int keyForm,
                                              int item, char* itemBuf, int* itemLen)
{
    std::vector<BYTE> keyBytes;
    const int code = KeyBytes(*this, key, keyForm, keyBytes);
    if (code != QIVO_OK)
        return code;
    const std::string bytes(keyBytes.begin(), keyBytes.end());
    // keyForm and code 56 have to match those used by SymmEncryptOutKeyFileGEx. The null and 0
    // stand for the signature, which decryption doesn't have.
    return VerifySignFromFileKeyG(&bytes, bytes.c_str(), inFile, 56, nullptr, 0, outFile, keyForm, item, itemBuf,
                                  itemLen);
}

// ---- PDF, eb and APK files ----

int CQivoClientProc::PDF_SignFromFileEx(const char* cert, const char* digestAlg, const char* /*unused*/,
                                        const char* certFile, const char* inFile, const char* outFile)
{
    // The PDF methods use fixed codes and don't consult m_iBlockSize. The third parameter is
    // accepted but never read.
    return FileSignFrame(TRACE("PDF_SignFromFileEx"), 48, cert, digestAlg, kNoSealMode, inFile, outFile, nullptr,
                         certFile, nullptr, nullptr, 0, 0);
}

int CQivoClientProc::PDF_SealFromFileEx(const char* sealId, const char* cert, int sealCertMode, const char* certFile,
                                        const char* inFile, const char* outFile)
{
    // sealCertMode reaches the record through SealMode unless it equals kNoSealMode. The digest
    // algorithm is null because this signature offers no parameter for it; PDF_SealFromFileGEx
    // does.
    return FileSignFrame(TRACE("PDF_SealFromFileEx"), 51, cert, nullptr, sealCertMode, inFile, outFile, sealId,
                         certFile, nullptr, nullptr, 0, 0);
}

int CQivoClientProc::ViewSignPDF(const char* sealId, int sealCertMode, const char* cert, const char* certFile,
                                 const char* inFile, const char* outFile)
{
    return FileSignFrame(TRACE("ViewSignPDF"), 52, cert, nullptr, sealCertMode, inFile, outFile, sealId, certFile,
                         nullptr, nullptr, 0, 0);
}

int CQivoClientProc::PDF_SealFromFileGEx(const char* sealId, const char* cert, const char* digestAlg,
                                         int sealCertMode, const char* certFile, const char* inFile,
                                         const char* outFile)
{
    // Code 84 is shared with PDF_SealFromFileVGEx, which sends it through the verifying call
    // instead.
    return FileSignFrame(TRACE("PDF_SealFromFileGEx"), 84, cert, digestAlg, sealCertMode, inFile, outFile, sealId,
                         certFile, nullptr, nullptr, 0, 0);
}

int CQivoClientProc::PDF_SealFromFileVGEx(const char* digestAlg, const char* inFile, const char* outFile, int item,
                                          char* itemBuf, int* itemLen)
{
    return FileVerifyFrame(TRACE("PDF_SealFromFileVGEx"), 84, nullptr, digestAlg, -1, inFile, nullptr, 0, outFile,
                           item, itemBuf, itemLen, 0, 0);
}

int CQivoClientProc::ebFileSignGEx(const char* cert, const char* digestAlg, const char* inFile, const char* outFile)
{
    const FileSignRow& row = kEbFileSign;
    return FileSignFrame(row.trace, row.codes.whole, cert, digestAlg, kNoSealMode, inFile, outFile, nullptr, nullptr,
                         nullptr, nullptr, 0, 0);
}

int CQivoClientProc::ebFileSignGVEx(const char* cert, const char* digestAlg, int verifyMode, const char* fileA,
                                    const char* fileB, const char* sign, int signLen, int item, char* itemBuf,
                                    int* itemLen)
{
    // The only caller that lets the user choose the P1 mode directly. 79 repeats the code of
    // kEbFileSign and must stay equal to it.
    return FileVerifyFrame(TRACE("ebFileSignGVEx"), 79, cert, digestAlg, verifyMode, fileA, sign, signLen, fileB,
                           item, itemBuf, itemLen, 0, 0);
}

int CQivoClientProc::APKSignGEx(const char* cert, const char* digestAlg, const char* inFile, const char* outFile)
{
    const FileSignRow& row = kApkSign;
    return FileSignFrame(row.trace, row.codes.whole, cert, digestAlg, kNoSealMode, inFile, outFile, nullptr, nullptr,
                         nullptr, nullptr, 0, 0);
}

int CQivoClientProc::APKSignGVEx(const char* inFile, const char* outFile, int item, char* itemBuf, int* itemLen)
{
    // 66 is the code of kApkSign. No digest algorithm is passed, although the signing side takes
    // one.
    return FileVerifyFrame(TRACE("APKSignGVEx"), 66, nullptr, nullptr, -1, inFile, nullptr, 0, outFile, item, itemBuf,
                           itemLen, 0, 0);
}

// ---- The PBC structure pair: a failed first step ends the pair with its code ----

int CQivoClientProc::PBCSignEnvelopeGenstructureGEx(const char* cert, const char* encCert, const char* digestAlg,
                                                    const char* encAlg, const char* inFile, const char* outFile)
{
    // Applies to the first step only; the second step's code is 87 in either case.
    const int envelopeCode = m_iBlockSize == 0 ? 3 : 55;
    // Both steps run inside one record run, so they share the settings made here and the caller
    // gets a single code for the pair.
    return RunWithRecord(
        TRACE("PBCSignEnvelopeGenstructureGEx"),
        [&](ConfigInfo& r) {
            Text(r.m_strEncAlg, encAlg);
            Text(r.m_strDigestAlg, digestAlg);
            Text(r.m_strSignCertAlias, encCert);
        },
        [&](ConfigInfo& r) {
            QivoAdvanceSignClient client;
            // The first step has no buffer and no output file. Its result is picked up from the
            // record's response, and length merely gives the client somewhere to write.
            int length = 0;
            const int code =
                client.generalSignFromFile(encCert, 0, 0, inFile, envelopeCode, nullptr, &length, &r, nullptr,
                                           nullptr, nullptr);
            if (code != QIVO_OK)
                return code;
            // This is a reference into the record, and the second step works on that same record.
            // The envelope therefore has to be encoded into text before the next client call.
            const SocketReply& reply = r.mstResponse;
            const char* result = ServiceReply::ResultBytes(reply);
            // Base64 makes the binary envelope a text: 300 bytes become 400 characters. A null
            // result gives an empty text, and the second step then still runs, with length 0.
            const std::string text =
                result ? EncodeBase64(reinterpret_cast<const BYTE*>(result), static_cast<size_t>(reply.iDataLen))
                       : std::string();
            return client.genstructureSignFromFile(cert, Bytes(text.c_str()), static_cast<int>(text.size()), 0, 87,
                                                   nullptr, nullptr, &r, outFile, nullptr, nullptr);
        });
}

int CQivoClientProc::PBCSignDevelopeDenstructureGEx(const char* cert, const char* digestAlg, const char* inFile,
                                                    const char* outFile, int item, char* itemBuf, int* itemLen)
{
    // Undoes PBCSignEnvelopeGenstructureGEx in reverse order: first the outer structure with code
    // 87, then the envelope inside it with code 88.
    return RunWithRecord(
        TRACE("PBCSignDevelopeDenstructureGEx"), [&](ConfigInfo& r) { Text(r.m_strDigestAlg, digestAlg); },
        [&](ConfigInfo& r) {
            QivoAdvanceSignClient client;
            int length = 0;
            const int code =
                client.degenstructureVerifyFromFile(cert, inFile, 87, 0, 0, nullptr, nullptr, &length, &r);
            if (code != QIVO_OK)
                return code;
            const SocketReply& reply = r.mstResponse;
            const char* result = ServiceReply::ResultBytes(reply);
            std::vector<BYTE> envelope;
            // Decoding is tried only for a non-null result of positive length; otherwise envelope
            // stays empty and the second step gets length 0. The cast keeps this return an int,
            // because a lambda without a declared return type needs the same type from all its
            // returns.
            if (result && reply.iDataLen > 0 && !DecodeBase64(result, reply.iDataLen, envelope))
                return static_cast<int>(QIVO_ERR_BASE64_DECODE);
            // The decoded envelope is handed over in memory through the signature argument, so
            // both the certificate and the first file are null. outFile takes the second file's
            // place, as in the other decrypting methods.
            return client.generalVerifySignFromFile(nullptr, nullptr, 88, envelope.data(),
                                                    static_cast<int>(envelope.size()), outFile, 0, 0, &r, item,
                                                    Bytes(itemBuf), itemLen);
        });
}

// ---- File time stamps, multi-person and signed envelopes ----

int CQivoClientProc::VerifyTimeStampFileGEx(const char* inFile, const char* tokenFile)
{
    // An item of -1 goes with a null buffer and length, as this method has no way to give an item
    // back. The code is 77 for every block size.
    return VerifySignFromFileG(nullptr, inFile, 77, nullptr, 0, tokenFile, 0, 0, 0, -1, nullptr, nullptr);
}

int CQivoClientProc::applyTimeStampFileGEx(const char* inFile, const char* outFile, const char* cert)
{
    // cert is the last parameter here but the first one of SignFromFileG. The code is 76 without
    // blocks and 77 with them.
    return SignFromFileG(cert, 0, 0, inFile, m_iBlockSize == 0 ? 76 : 77, nullptr, nullptr, outFile, nullptr, nullptr,
                         0);
}

int CQivoClientProc::MoreDecryptEnvelopFileGEx(const char* inFile, const char* sign, int signLen, int item,
                                               char* itemBuf, int* itemLen)
{
    // No output file is passed, since the method has no parameter for one. 74 and 75 are the pair
    // of kMoreEnvelopFile, so both sides must run with the same block setting to send the same
    // code.
    return VerifySignFromFileG(nullptr, inFile, m_iBlockSize == 0 ? 74 : 75, sign, signLen, nullptr, 0, 0, 0, item,
                               itemBuf, itemLen);
}

int CQivoClientProc::DecryptSignedEnvelopFromFileGEX(const char* /*unused*/, const char* inFile, const char* outFile,
                                                     int item, char* itemBuf, int* itemLen)
{
    // Clears the error code left by an earlier call before the extraction step, which runs ahead
    // of any record.
    m_lErrCode = 0;
    // The block size doesn't change the code, which is 70 on both paths; it decides whether the
    // signer certificates are extracted and sent along.
    if (m_iBlockSize == 0)
        return VerifySignFromFileG(nullptr, inFile, 70, nullptr, 0, outFile, 0, 0, 0, item, itemBuf, itemLen);
    unsigned char* certs = nullptr;
    int certLen = 0;
    int code = ExtractSignedDataCertificates(inFile, outFile, &certs, &certLen);
    // Unlike AttachVerifyFromFileGEx, this method returns a failed extraction at once, so the
    // buffer has to be freed on this path too.
    if (code != QIVO_OK) {
        std::free(certs);
        return code;
    }
    const std::string text = EncodeBase64(certs, static_cast<size_t>(certLen));
    std::free(certs);
    if (text.empty())
        return QIVO_ERR_BASE64_ENCODE;
    // This writes to the object, not to a per-call record, so the certificates remain set after
    // the call. It has to happen before the next line starts the request.
    m_strDSCert = text;
    return VerifySignFromFileG(text.c_str(), inFile, 70, nullptr, 0, outFile, 0, 0, 0, item, itemBuf, itemLen);
}
