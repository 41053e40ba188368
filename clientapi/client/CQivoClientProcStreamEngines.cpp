// Chunked stream engines of the client object: a file goes to the signing server in "first",
// "middle" and "last" chunks over one connection (the engine's own, or the pooled connection of the
// first chunk), each chunk carrying the total size.
#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "clientapi/client/CQivoClientProc.h"
#include "clientapi/client/EngineConnection.h"
#include "clientapi/client/GCallInputs.h"
#include "clientapi/client/LocalFile.h"
#include "clientapi/codec/Base64.h"
#include "clientapi/records/QivoResultCodes.h"
#include "clientapi/transport/CQivoSocket.h"
#include "clientapi/transport/service/BlockPlan.h"
#include "clientapi/transport/service/PlannedBlock.h"

namespace {

// Codes for which the signature and the signed content are separate inputs;
// DecryptSignEnvelopStream hands them to DecryptDetachedStream, which reads pathB as the content.
bool DetachedStreamCode(int code)
{
    return code == 1 || code == 9 || code == 43 || code == 54 || code == 66 || code == 79;
}

// Codes whose input is the single file at pathA, handled by DecryptAttachedStream. The two sets do
// not overlap, and a code found in neither is refused with 3001 before a connection is opened.
bool AttachedStreamCode(int code)
{
    switch (code) {
    case 2: case 3: case 8: case 53: case 55: case 56: case 74: case 75: case 77: case 80:
        return true;
    default:
        return false;
    }
}

}  // namespace

// The chunk source of an engine: the input file opened in the local form and a buffer of the read size.
struct StreamInput {
    FilePtr file;
    std::vector<unsigned char> buffer;
    std::string fileName;

    // Returns 0, 3002 when the buffer cannot be allocated, or 3005 when the file cannot be opened.
    // The path must not be null because it is assigned to a std::string. A read size of 0 still
    // gets a one-byte buffer, so Data() has something to point to.
    int Open(CQivoClientProc& proc, const char* path, long long readSize)
    {
        try {
            buffer.assign(static_cast<size_t>(readSize > 0 ? readSize : 1), 0);
        } catch (const std::bad_alloc&) {
            return 3002;
        }
        // GetFileNameOfPath leaves its output alone when the path has no separator, so the whole
        // path is stored first: "a/b.txt" becomes "b.txt", while "b.txt" stays as it is.
        fileName = path;
        proc.GetFileNameOfPath(path, fileName);
        std::string local;
        proc.ConvertPathToLocal(path, local);
        // The "r+b" mode needs a file that exists and may be written; it does not create one, so a
        // missing input ends in 3005.
        file.reset(std::fopen(local.c_str(), "r+b"));
        return file ? 0 : 3005;
    }
    // The next chunk: want bytes or the fewer that remain; false when the file ends before them.
    bool Read(long long want, long long remaining, size_t* got)
    {
        return PlannedBlock::Read(file.get(), buffer, want, remaining, got);
    }
    // The pointer carries no length. Callers pair it with the got value of the latest Read, as the
    // last chunk can be shorter than the buffer.
    const char* Data() const { return reinterpret_cast<const char*>(buffer.data()); }
};

// Size test, own connection and block plan shared by the sign-side stream engines.
int CQivoClientProc::StartSignStream(const char* inFile, EngineConnection& connection, long long* size,
                                     long long* readSize)
{
    // Cleared first because the closing return hands on m_lErrCode; an error left by an earlier
    // call would otherwise stop this stream.
    m_lErrCode = 0;
    if (!inFile || !*inFile)
        return Fail(3003);
    // The size is taken before connecting, so an unreadable input costs no connection.
    if (GetFileSize(inFile, size) != 0)
        return Fail(3007);
    const int rc = connection.Open();
    if (rc != 0)
        return Fail(rc);
    m_llFileSize = *size;
    PlanFileBlocks(inFile, readSize);
    m_iIsBlockMode = 0;
    // Not a plain 0: an error that the planning step left in m_lErrCode has to reach the engine,
    // which stops on a nonzero value.
    return m_lErrCode;
}

// Signs a file without writing any reply to an output file; the caller gets only the error code.
// The fourth parameter is ignored.
int CQivoClientProc::SignFileRequestPooled(const char* identity, const char* digestAlg, const char* encAlg,
                                           const char* /*fourth*/, const char* inFile, int code)
{
    // Declared outside the loop so that all chunks of the file go over the same connection.
    EngineConnection connection(*this);
    long long size = 0;
    long long readSize = 0;
    if (StartSignStream(inFile, connection, &size, &readSize) != 0)
        return m_lErrCode;
    StreamInput input;
    if (const int rc = input.Open(*this, inFile, readSize))
        return Fail(rc);
    const int count = BlockPlan::Count(size, m_iBlockSize);
    m_iFirstWrite = 1;
    m_iBlockPosition = 1;
    // A null algorithm is stored as an empty string, which also replaces the value of an earlier
    // call.
    m_strCertDigestAlg = digestAlg ? digestAlg : "";
    m_strEncryptAlg = encAlg ? encAlg : "";
    m_strFileName = input.fileName;
    long long remaining = size;
    // remaining counts the bytes not yet sent. With size 10 and readSize 4 the chunks are 4, 4 and
    // 2 bytes, and remaining goes 10, 6, 2, 0.
    while (remaining > 0) {
        size_t got = 0;
        if (!input.Read(readSize, remaining, &got)) {
            Fail(QIVO_ERR_FILE_EMPTY);
            break;
        }
        if (SignRequestPooled(identity, input.Data(), static_cast<int>(got), code, nullptr, nullptr, 1, 0,
                              connection.Get(), input.fileName.c_str(), 0) != 0)
            break;
        remaining -= static_cast<long long>(got);
        // Must follow the subtraction: the position describes the next chunk and is worked out
        // from what is left after this one.
        m_iBlockPosition = BlockPlan::NextPosition(count, remaining, static_cast<long long>(got));
    }
    // Reached after a break too, so a later request does not start with the position of this
    // file's last chunk.
    m_iBlockPosition = 1;
    return m_lErrCode;
}

// The reply result into m_strOutputFile: Base64 text in one line when IsBase64 is set, else the bytes.
int CQivoClientProc::WriteStreamResult(int code, bool evenEmpty)
{
    const std::string result = mstResponse.Result();
    // Having no output path is not an error; the result then simply stays in mstResponse.
    // evenEmpty lets an empty result through to the writer, as DecryptAttachedStream asks.
    if ((result.empty() && !evenEmpty) || m_strOutputFile.empty())
        return 0;
    if (!m_iIsCertBase64)
        return WriteBase64DecodedToFile(code, result.data(), static_cast<int>(result.size()), m_strOutputFile.c_str(), 0);
    std::string text;
    if (!LocalFile::EncodeBase64(reinterpret_cast<const unsigned char*>(result.data()), result.size(),
                                 BASE64_FLAG_NOCRLF, text))
        return Fail(3002);
    return WriteBase64DecodedToFile(code, text.data(), static_cast<int>(text.size()), m_strOutputFile.c_str(), 0);
}

// Sends data already in memory as one request, marked as a first chunk, over its own connection.
int CQivoClientProc::SignFileDigestRequest(const char* cert, const char* data, int len, int code, char* out,
                                           int* outLen, const char* outFile, int value, const char* certFile)
{
    m_lErrCode = 0;
    // In mode 4 the certificate comes from certFile and replaces the cert argument, so a missing
    // path is refused before connecting.
    if (m_iSealCertMode == 4 && (!certFile || !*certFile))
        return Fail(3001);
    EngineConnection connection(*this);
    if (const int rc = connection.Open())
        return Fail(rc);
    // Lives at function level because cert may point into it until the request below has returned.
    std::string certText;
    if (m_iSealCertMode == 4) {
        if (GCallInputs::ReadCertificateText(*this, certFile, certText) != 0)
            return Fail(3007);
        cert = certText.c_str();
    }
    // Cleared even when outFile is null; otherwise WriteStreamResult would write to the path of an
    // earlier call.
    m_strOutputFile.clear();
    if (outFile)
        ConvertPathToLocal(outFile, m_strOutputFile);
    m_iFirstWrite = 1;
    m_iBlockPosition = 1;
    if (SignRequestPooled(cert, data, len, code, out, outLen, 1, 0, connection.Get(), nullptr, value) == 0)
        WriteStreamResult(code, false);
    m_iBlockPosition = 1;
    return m_lErrCode;
}

// Works like SignFileRequestPooled, but writes the result of each successful chunk to the output
// file before the next chunk is read.
int CQivoClientProc::EncryptSignEnvelopStream(const char* cert, const char* /*ignored*/, const char* inFile, int code,
                                              char* out, int* outLen, const char* outFile)
{
    EngineConnection connection(*this);
    long long size = 0;
    long long readSize = 0;
    if (StartSignStream(inFile, connection, &size, &readSize) != 0) {
        // StartSignStream may have stored the total before it failed, so this exit clears it as
        // the others do.
        m_llFileSize = 0;
        return m_lErrCode;
    }
    StreamInput input;
    if (const int rc = input.Open(*this, inFile, readSize)) {
        m_llFileSize = 0;
        return Fail(rc);
    }
    m_strOutputFile.clear();
    if (outFile)
        ConvertPathToLocal(outFile, m_strOutputFile);
    const int count = BlockPlan::Count(size, m_iBlockSize);
    m_iFirstWrite = 1;
    m_iBlockPosition = 1;
    // outLen carries the buffer size in and can be changed by a request, so the entry value is
    // kept and put back before each chunk. Without that, a 4096-byte buffer whose first reply took
    // 100 bytes would be offered as 100 bytes for the second.
    const int capacity = outLen ? *outLen : 0;
    long long remaining = size;
    while (remaining > 0) {
        size_t got = 0;
        if (!input.Read(readSize, remaining, &got)) {
            Fail(QIVO_ERR_FILE_EMPTY);
            break;
        }
        if (outLen)
            *outLen = capacity;
        if (SignRequestPooled(cert, input.Data(), static_cast<int>(got), code, out, outLen, 1, 0, connection.Get(),
                              input.fileName.c_str(), 0) == 0)
            WriteStreamResult(code, false);
        // Tests m_lErrCode instead of a return value, so an error recorded while writing the
        // result stops the loop just as a failed request does.
        if (m_lErrCode != 0)
            break;
        remaining -= static_cast<long long>(got);
        m_iBlockPosition = BlockPlan::NextPosition(count, remaining, static_cast<long long>(got));
    }
    m_iBlockPosition = 1;
    m_llFileSize = 0;
    return m_lErrCode;
}

// Checks the code, opens the connection and picks the detached or attached path. Both helpers may
// return early from inside their loops because the position and total size are reset here
// afterwards.
int CQivoClientProc::DecryptSignEnvelopStream(const char* cert, const char* pathA, int code, const char* signData,
                                              int signLen, const char* pathB, int flagX, int flagY)
{
    m_lErrCode = 0;
    // Set to 1 when the caller gives no signature in memory; DecryptDetachedStream then reads it
    // from pathA.
    const int fileFlag = (!signData || signLen == 0) ? 1 : 0;
    // Becomes 0 only when both flags are nonzero; flagX 1 with flagY 0 still gives 1.
    const int pass = (flagX && flagY) ? 0 : 1;
    if (!DetachedStreamCode(code) && !AttachedStreamCode(code))
        return Fail(3001);
    EngineConnection connection(*this);
    if (const int rc = connection.Open())
        return Fail(rc);
    m_strOutputFile.clear();
    if (pathB)
        ConvertPathToLocal(pathB, m_strOutputFile);
    const int rc = DetachedStreamCode(code)
                       ? DecryptDetachedStream(cert, pathA, code, signData, signLen, pathB, fileFlag, pass, connection)
                       : DecryptAttachedStream(cert, pathA, code, fileFlag, pass, connection);
    m_iBlockPosition = 1;
    m_llFileSize = 0;
    return rc;
}

// Path A holds the signature, path B the signed content; the first chunk carries the signature and as
// much content as fills the read size, so the signature must be shorter than the read size.
int CQivoClientProc::DecryptDetachedStream(const char* cert, const char* pathA, int code, const char* signData,
                                           int signLen, const char* pathB, int fileFlag, int pass,
                                           EngineConnection& connection)
{
    if (!pathB || !*pathB)
        return Fail(3003);
    std::string signature;
    if (fileFlag) {
        std::unique_ptr<unsigned char[]> whole;
        long long wholeLen = 0;
        if (ReadWholeFile(pathA, whole, &wholeLen) != 0)
            return Fail(3007);
        signature.assign(reinterpret_cast<const char*>(whole.get()), static_cast<size_t>(wholeLen));
        // Only a signature read from a file is decoded here; one passed in memory is used as
        // given.
        if (m_iIsCertBase64) {
            std::vector<unsigned char> decoded;
            if (!LocalFile::DecodeBase64(signature, decoded))
                return Fail(3108);
            signature.assign(decoded.begin(), decoded.end());
        }
    } else {
        signature.assign(signData, static_cast<size_t>(signLen > 0 ? signLen : 0));
    }
    if (signature.empty())
        return Fail(3008);
    long long size = 0;
    if (GetFileSize(pathB, &size) != 0)
        return Fail(3007);
    // The total covers signature and content together, since the first chunk carries both, and the
    // chunk count is planned from that sum.
    m_llFileSize = static_cast<long long>(signature.size()) + size;
    const int count = BlockPlan::Count(m_llFileSize, m_iBlockSize);
    // With block size 0 no plan is made and the whole content is one read.
    long long readSize = size;
    if (m_iBlockSize != 0)
        PlanFileBlocks(pathB, &readSize);
    if (m_lErrCode != 0)
        return m_lErrCode;
    // The first chunk takes readSize minus the signature length, which must stay above zero for
    // any content to fit.
    if (count > 1 && static_cast<long long>(signature.size()) >= readSize)
        return Fail(3012);
    // A single chunk passes both lengths as int, so neither may exceed INT_MAX.
    if (count == 1 && (size > INT_MAX || signature.size() > static_cast<size_t>(INT_MAX)))
        return Fail(3012);
    StreamInput input;
    if (const int rc = input.Open(*this, pathB, count == 1 ? size : readSize))
        return Fail(rc);
    m_iFirstWrite = 1;
    m_iBlockPosition = 1;
    long long remaining = size;
    while (remaining > 0) {
        // With readSize 1000, a 300-byte signature and 1500 content bytes in several chunks, the
        // first read takes 700 bytes and the second the remaining 800.
        const long long want =
            m_iBlockPosition == 1 ? (count == 1 ? size : readSize - static_cast<long long>(signature.size())) : readSize;
        size_t got = 0;
        if (!input.Read(want, remaining, &got))
            return Fail(3002);
        int chunkLen = static_cast<int>(got);
        // The signature goes with every chunk, not just the first. chunkLen is passed by address
        // and may change, which is why remaining is reduced by got.
        if (VerifyRequestPooled(cert, input.buffer.data() ? reinterpret_cast<char*>(input.buffer.data()) : nullptr,
                                &chunkLen, code, signature.data(), static_cast<int>(signature.size()), fileFlag, pass,
                                connection.Get(), 0, nullptr) != 0)
            break;
        remaining -= static_cast<long long>(got);
        m_iBlockPosition = BlockPlan::NextPosition(count, remaining, static_cast<long long>(got));
    }
    return m_lErrCode;
}

// Path A is the input, path B the output; each chunk's result is written, even an empty one.
int CQivoClientProc::DecryptAttachedStream(const char* cert, const char* pathA, int code, int fileFlag, int pass,
                                           EngineConnection& connection)
{
    long long size = 0;
    if (GetFileSize(pathA, &size) != 0)
        return Fail(3007);
    m_llFileSize = size;
    const int count = BlockPlan::Count(size, m_iBlockSize);
    long long readSize = size;
    if (m_iBlockSize != 0)
        PlanFileBlocks(pathA, &readSize);
    if (m_lErrCode != 0)
        return m_lErrCode;
    // Each chunk length is cast to int. With block size 0 the read size is the whole file, so a
    // file of 3000000000 bytes is refused because it exceeds 2147483647.
    if (readSize > INT_MAX)
        return Fail(3012);
    StreamInput input;
    if (const int rc = input.Open(*this, pathA, readSize))
        return Fail(rc);
    m_iFirstWrite = 1;
    m_iBlockPosition = 1;
    long long remaining = size;
    while (remaining > 0) {
        size_t got = 0;
        if (!input.Read(readSize, remaining, &got))
            return Fail(3002);
        int zero = 0;
        // The chunk travels in the signature arguments and the data arguments stay empty, the
        // reverse of the detached case's content. zero is a fresh variable for each pass because
        // its address is handed over.
        if (VerifyRequestPooled(cert, nullptr, &zero, code, input.Data(), static_cast<int>(got), fileFlag, pass,
                                connection.Get(), 0, nullptr) != 0)
            break;
        remaining -= static_cast<long long>(got);
        m_iBlockPosition = BlockPlan::NextPosition(count, remaining, static_cast<long long>(got));
        if (WriteStreamResult(code, true) != 0)
            break;
    }
    return m_lErrCode;
}

// Stores the options and runs the envelope stream with code 80. A certMode of -1 or an empty
// digestAlg keeps the stored setting; values that are given stay in the object after the call.
int CQivoClientProc::encryptSignEnvelopStreamSypGEx(const char* cert, const char* ignored1, int certMode,
                                                    const char* digestAlg, const char* /*ignored2*/,
                                                    const char* inFile, const char* outFile, char* out, int* outLen)
{
    if (certMode != -1)
        m_iencryptEnvelopCertId = certMode;
    if (digestAlg && *digestAlg)
        m_strDigestAlg = digestAlg;
    return EncryptSignEnvelopStream(cert, ignored1, inFile, 80, out, outLen, outFile);
}

// With blocks on, the certificates of the signed data go with the request as one-line Base64.
int CQivoClientProc::decryptSignEnvelopStreamSypGEx(const char* encAlias, int certMode, const char* digestAlg,
                                                    const char* /*ignored*/, const char* inFile, const char* outFile)
{
    if (certMode != -1)
        m_iencryptEnvelopCertId = certMode;
    if (encAlias && *encAlias)
        SetCertIDAlias(nullptr, encAlias);
    if (digestAlg && *digestAlg)
        m_strDigestAlg = digestAlg;
    m_lErrCode = 0;
    // Without blocks the certificate argument is null and nothing is extracted from the input
    // beforehand.
    if (m_iBlockSize == 0)
        return DecryptSignEnvelopStream(nullptr, inFile, 80, nullptr, 0, outFile, 0, 0);
    unsigned char* certs = nullptr;
    int certsLen = 0;
    const int rc = ExtractSignedDataCertificates(inFile, outFile, &certs, &certsLen);
    if (rc != 0)
        return Fail(rc);
    std::string text;
    const bool encoded = LocalFile::EncodeBase64(certs, static_cast<size_t>(certsLen), BASE64_FLAG_NOCRLF, text);
    // The extracted buffer is owned here. It is freed before the encoding result is tested, so the
    // failure path releases it as well.
    std::free(certs);
    if (!encoded)
        return Fail(3107);
    m_strDSCert = text;
    return DecryptSignEnvelopStream(text.c_str(), inFile, 80, nullptr, 0, outFile, 0, 0);
}

// Streams inFile through SignFileRequestPooled with code 90 and returns its error code.
int CQivoClientProc::Qivo_ImportSingleCertGEx(const char* identity, const char* digestAlg, const char* encAlg,
                                              const char* fourth, const char* inFile)
{
    return SignFileRequestPooled(identity, digestAlg, encAlg, fourth, inFile, 90);
}
