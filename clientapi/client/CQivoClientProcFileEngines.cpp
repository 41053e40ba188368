// The client object's block engines and the older file operations on them: a file goes to the signing
// server one complete request per block, and the results come back as plain or framed result files.
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "clientapi/client/CQivoClientProc.h"
#include "clientapi/client/DSignFileXml.h"
#include "clientapi/client/FramedFile.h"
#include "clientapi/client/LocalFile.h"
#include "clientapi/codec/Base64.h"
#include "clientapi/records/QivoResultCodes.h"
#include "clientapi/transport/service/BlockPlan.h"
#include "clientapi/transport/service/PlannedBlock.h"
#include "clientapi/transport/service/ResultFile.h"

namespace {

// Request codes whose verification carries the signed content as well.
bool VerifyCarriesContent(int code)
{
    // For the other codes the engines pass a null text with length 0 and send the signature alone.
    // That is why the attached and envelope calls below can hand over a null content path.
    return code == 0 || code == 1 || code == 7 || code == 9 || code == 43 || code == 54;
}

// Request codes whose framed verification writes content and so needs an output folder.
bool VerifyNeedsFolder(int code)
{
    return code == 2 || code == 3 || code == 4 || code == 39;
}

// Turns a failed allocation into false, which the callers report as 3002.
bool AllocateBuffer(std::vector<unsigned char>& buffer, long long size)
{
    try {
        // A size of zero or less still gives one byte, so data() points at real storage.
        buffer.assign(static_cast<size_t>(size > 0 ? size : 1), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

void CQivoClientProc::RemoveTempOutputFile()
{
    if (m_strTempOutputFile.empty())
        return;
    std::remove(m_strTempOutputFile.c_str());
    // The output path is cleared only while it still names the temporary file; a path the caller
    // has set since then is kept.
    if (m_strOutputFile == m_strTempOutputFile)
        m_strOutputFile.clear();
    m_strTempOutputFile.clear();
}

// Finds the file size and how much to read per block. The header is filled only in framed mode, so
// on success it stays empty for an unframed file.
int CQivoClientProc::PlanFramedInput(const char* inFile, long long* size, long long* readSize, std::string* header)
{
    if (GetFileSize(inFile, size) != 0)
        return Fail(3007);
    PlanFileBlocks(inFile, readSize);
    if (m_lErrCode != 0 || m_iIsBlockMode != 1)
        return m_lErrCode;
    *header = BlockPlan::FramedHeader(m_iBlockSize, BlockPlan::Count(*size, m_iBlockSize));
    // An empty header means the block size or count cannot be written in its fields, and the file
    // is refused before any block is sent.
    return header->empty() ? Fail(3012) : 0;
}

// The output of a sign engine: the caller's path, or without one a new private temporary file (3005
// when the temporary folder takes none).
// The framed form needs a block size and count that its header can carry.
int CQivoClientProc::SignFileRequest(const char* cert, const char* inFile, int code, char* out, int* outLen,
                                     const char* outFile, unsigned char raw)
{
    m_lErrCode = 0;
    if (!inFile || !*inFile)
        return Fail(3003);
    long long size = 0;
    long long readSize = 0;
    std::string header;
    if (PlanFramedInput(inFile, &size, &readSize, &header) != 0)
        return m_lErrCode;
    std::vector<unsigned char> buffer;
    if (!AllocateBuffer(buffer, readSize))
        return Fail(3002);
    std::string fileName = inFile;
    GetFileNameOfPath(inFile, fileName);
    std::string localIn;
    ConvertPathToLocal(inFile, localIn);
    // The mode r+b needs a file that exists and may also be written; otherwise the call ends with
    // 3005.
    FilePtr input(std::fopen(localIn.c_str(), "r+b"));
    if (!input)
        return Fail(3005);
    if (outFile && *outFile) {
        ConvertPathToLocal(outFile, m_strOutputFile);
    } else {
        // Never an earlier call's output: without a temporary file nothing is sent or written.
        RemoveTempOutputFile();
        m_strOutputFile.clear();
        std::string temp;
        if (!LocalFile::CreateTempFile(temp))
            return Fail(3005);
        // Both members get the same path, and that equality is how RemoveTempOutputFile later
        // knows the output is the temporary file.
        m_strOutputFile = m_strTempOutputFile = temp;
    }
    // The flag at 1 makes the first write start the file anew and, in framed mode, put the header
    // in front.
    m_iFirstWrite = 1;
    // The capacity is remembered because SignRequest overwrites *outLen with the result length.
    // With 4096 given and a first result of 1000, the second block would otherwise see room for
    // only 1000.
    const int capacity = outLen ? *outLen : 0;
    long long remaining = size;
    // Counts down by the bytes really read: a file of 2500 bytes read as 1000, 1000 and 500 makes
    // three requests and then ends.
    while (remaining > 0) {
        size_t got = 0;
        if (!PlannedBlock::Read(input.get(), buffer, readSize, remaining, &got)) {
            Fail(QIVO_ERR_FILE_EMPTY);
            break;
        }
        std::string request;
        // With raw the block's bytes are the request; otherwise they are wrapped with the file
        // name into an XML document of their own, so each block can be handled alone.
        if (raw)
            request.assign(reinterpret_cast<const char*>(buffer.data()), got);
        else if (WrapFileAsDSignXml(code, fileName.c_str(), reinterpret_cast<const char*>(buffer.data()),
                                    static_cast<int>(got), request) != 0)
            break;
        // SignRequest takes the length as an int, so a larger request must stop here before the
        // cast.
        if (request.size() > static_cast<size_t>(INT_MAX)) {
            Fail(3012);
            break;
        }
        if (outLen)
            *outLen = capacity;
        // For code 34 the block travels as Base64 text in the request certificate, and the data
        // argument stays null with length 0.
        if (code == 34) {
            std::string text;
            if (!LocalFile::EncodeBase64(buffer.data(), got, BASE64_FLAG_NOCRLF, text)) {
                Fail(3107);
                break;
            }
            SetRequestCert(text.c_str());
            m_lErrCode = SignRequest(cert, nullptr, 0, 34, out, outLen, 1, raw, 0, nullptr, nullptr);
        } else {
            m_lErrCode = SignRequest(cert, request.data(), static_cast<int>(request.size()), code, out, outLen, 1, raw,
                                     0, nullptr, nullptr);
        }
        request.clear();
        // Only a block that was signed without error is written, so the file holds results in
        // block order up to the first failure.
        if (m_lErrCode == 0)
            WriteBlockResult(code, header, raw);
        remaining -= static_cast<long long>(got);
        // Tested after writing as well as sending, so an error WriteBlockResult stores through
        // Fail also ends the loop.
        if (m_lErrCode != 0)
            break;
    }
    // Reached however the loop ended; after success it does nothing.
    DropUnfinishedFramedFile(m_strOutputFile);
    return m_lErrCode;
}

// After a failed block the framed file's header counts records it does not hold: it goes.
void CQivoClientProc::DropUnfinishedFramedFile(const std::string& localPath)
{
    // Acts only on a framed file that has been started. With m_iFirstWrite still at 1 nothing was
    // written, so a file already at that path is left alone.
    if (m_lErrCode == 0 || m_iIsBlockMode != 1 || m_iFirstWrite != 0 || localPath.empty())
        return;
    std::remove(localPath.c_str());
    // Back to 1, so the next write starts a new file instead of adding to the removed one.
    m_iFirstWrite = 1;
}

// One block's reply result: in the framed form after the header (first block) and its length prefix.
int CQivoClientProc::WriteBlockResult(int code, const std::string& header, unsigned char raw)
{
    const std::string result = mstResponse.Result();
    if (m_iIsBlockMode == 1) {
        const std::string prefix = BlockPlan::LengthPrefix(static_cast<long long>(result.size()));
        if (prefix.empty())
            return Fail(3012);
        // The first block writes header and prefix, later ones the prefix alone; the result itself
        // follows through the call at the end.
        const std::string frame = (m_iFirstWrite ? header : std::string()) + prefix;
        const int rc = ResultFile::Write(m_strOutputFile, frame.data(), frame.size(), &m_iFirstWrite);
        // Code 3001 from the writer becomes 3005, the code used here when a file cannot be opened.
        if (rc != 0)
            return Fail(rc == 3001 ? 3005 : rc);
    }
    return WriteBase64DecodedToFile(code, result.data(), static_cast<int>(result.size()), m_strOutputFile.c_str(), raw);
}

// Reads the first 16 bytes of the signature to choose the form. A leading star means a framed
// file, verified here record by record; anything else goes whole to VerifySingleFile.
int CQivoClientProc::VerifyFileRequest(const char* contentPath, int code, const char* signData, int signLen,
                                       const char* signPath, const char* outFolder, unsigned char raw)
{
    m_lErrCode = 0;
    // The signature comes from signPath when signData is null or its length is 0.
    const int fileFlag = (!signData || signLen == 0) ? 1 : 0;
    // Sixteen header bytes plus one that stays zero.
    char header[17] = {};
    if (fileFlag) {
        long long size = 16;
        if (ReadFileIntoBuffer(signPath, reinterpret_cast<unsigned char*>(header), &size) != 0)
            return Fail(3007);
    } else {
        // Copies at most 16 bytes: a length of 5 copies 5 and leaves the rest zero, and a negative
        // length copies none.
        std::memcpy(header, signData, static_cast<size_t>(signLen < 16 ? (signLen > 0 ? signLen : 0) : 16));
    }
    const bool withContent = VerifyCarriesContent(code);
    std::string fileName = contentPath ? contentPath : "";
    GetFileNameOfPath(fileName, fileName);
    if (header[0] != '*')
        return VerifySingleFile(contentPath, fileName, code, signData, signLen, signPath, outFolder, raw, fileFlag);

    m_iIsBlockMode = 1;
    m_iFirstWrite = 1;
    long long count = 0;
    long long contentBlock = 0;
    // The header is a star, seven digits of block size and eight digits of record count:
    // *001024000000003 means blocks of 10240 bytes and 3 records.
    if (!FramedFile::ParseDigits(header + 8, 8, &count) || !FramedFile::ParseDigits(header + 1, 7, &contentBlock))
        return Fail(3012);
    // Refused before any file is opened or request sent, because these codes write their content
    // into the folder.
    if (VerifyNeedsFolder(code) && (!outFolder || !*outFolder))
        return Fail(3011);
    std::vector<unsigned char> content;
    FilePtr contentFile;
    if (withContent) {
        // The content is read in the block size named by the header, so that each piece lines up
        // with the record made from it.
        if (!AllocateBuffer(content, contentBlock))
            return Fail(3002);
        std::string local;
        ConvertPathToLocal(contentPath, local);
        contentFile.reset(std::fopen(local.c_str(), "r+b"));
        if (!contentFile)
            return Fail(3005);
    }
    std::string localSign;
    ConvertPathToLocal(signPath, localSign);
    FilePtr records(signPath ? std::fopen(localSign.c_str(), "r+b") : nullptr);
    if (!records)
        return Fail(3005);
    // Skips the 16-byte header, so that the first ReadRecord starts at a record.
    std::fseek(records.get(), 16, SEEK_SET);
    for (long long i = 0; i < count; ++i) {
        std::vector<unsigned char> record;
        const int read = FramedFile::ReadRecord(records.get(), record);
        if (read != 0 || record.size() > static_cast<size_t>(INT_MAX)) {
            Fail(read != 0 ? read : 3012);
            break;
        }
        std::string request;
        if (withContent) {
            // The last block may be shorter than the others; got holds what was read, and only
            // that much is wrapped.
            const size_t got = LocalFile::ReadFull(contentFile.get(), content.data(), static_cast<size_t>(contentBlock));
            if (WrapFileAsDSignXml(code, fileName.c_str(), reinterpret_cast<const char*>(content.data()),
                                   static_cast<int>(got), request) != 0)
                break;
        }
        int requestLen = static_cast<int>(request.size());
        // Adds a terminator behind the record. The length passed below leaves it out: a 100-byte
        // record becomes 101 bytes and is sent as 100.
        record.push_back(0);
        // The key argument is the member SymmDecryptFromFile fills, since this method has no
        // parameter for it.
        m_lErrCode = VerifyRequest(m_strSymmKey.c_str(), request.empty() ? nullptr : &request[0], &requestLen, code,
                                   reinterpret_cast<const char*>(record.data()), static_cast<int>(record.size() - 1),
                                   fileFlag, withContent ? 1 : 0, 0, nullptr);
        // Each block's result is written before the next request, because that request replaces
        // the contents of mstResponse. The first failure ends the loop.
        if (m_lErrCode != 0 || GetFileEx(outFolder) != 0)
            break;
    }
    if (m_lErrCode == 0) {
        m_iBlockFileWritten = 1;
        m_iFirstWrite = 1;
    }
    return m_lErrCode;
}

// The single (unframed) form: the whole signature and, for the content codes, the whole content file.
int CQivoClientProc::VerifySingleFile(const char* contentPath, const std::string& fileName, int code,
                                      const char* signData, int signLen, const char* signPath, const char* outFolder,
                                      unsigned char raw, int fileFlag)
{
    m_iIsBlockMode = 0;
    m_iFirstWrite = 1;
    // Declared outside the branch because signData points into it until VerifyRequest has
    // returned.
    std::unique_ptr<unsigned char[]> signature;
    long long signatureLen = signLen;
    if (fileFlag) {
        if (ReadWholeFile(signPath, signature, &signatureLen) != 0)
            return Fail(3007);
        signData = reinterpret_cast<const char*>(signature.get());
    }
    std::string request;
    const bool withContent = VerifyCarriesContent(code);
    if (withContent) {
        std::unique_ptr<unsigned char[]> content;
        long long contentLen = 0;
        if (ReadWholeFile(contentPath, content, &contentLen) != 0)
            return Fail(3007);
        // The size test stands before the wrapping call, so the cast to int cannot cut the length.
        // When wrapping fails, an error code already set is returned, and otherwise 3012.
        if (raw)
            request.assign(reinterpret_cast<const char*>(content.get()), static_cast<size_t>(contentLen));
        else if (contentLen > INT_MAX ||
                 WrapFileAsDSignXml(code, fileName.c_str(), reinterpret_cast<const char*>(content.get()),
                                    static_cast<int>(contentLen), request) != 0)
            return m_lErrCode != 0 ? m_lErrCode : Fail(3012);
    }
    // Both lengths are passed on as int. With raw this is the first size test the content meets.
    if (signatureLen > INT_MAX || request.size() > static_cast<size_t>(INT_MAX))
        return Fail(3012);
    int requestLen = static_cast<int>(request.size());
    m_lErrCode = VerifyRequest(nullptr, request.empty() ? nullptr : &request[0], &requestLen, code, signData,
                               static_cast<int>(signatureLen), fileFlag, withContent ? 1 : 0, 0, nullptr);
    if (m_lErrCode == 0)
        GetFileEx(outFolder);
    if (m_lErrCode == 0) {
        m_iBlockFileWritten = 1;
        m_iFirstWrite = 1;
    }
    return m_lErrCode;
}

// ---- Older file operations ----

int CQivoClientProc::SimpleSignFromFileEx(const char* cert, const char* inFile, char* out, int* outLen,
                                          const char* outFile, unsigned char raw)
{
    // Code 0 is the one VerifySimpleSignFromFileEx uses for the reverse step.
    return SignFileRequest(cert, inFile, 0, out, outLen, outFile, raw);
}

int CQivoClientProc::DetachSignFromFileEx(const char* cert, const char* inFile, char* out, int* outLen,
                                          const char* outFile, unsigned char raw)
{
    // Code 1 leaves the content out of the result, so its verification reads the content file
    // again.
    return SignFileRequest(cert, inFile, 1, out, outLen, outFile, raw);
}

int CQivoClientProc::AttachSignFromFileEx(const char* cert, const char* inFile, char* out, int* outLen,
                                          const char* outFile, unsigned char raw)
{
    // With code 2 the signature carries the content, so verification needs no content path but an
    // output folder.
    return SignFileRequest(cert, inFile, 2, out, outLen, outFile, raw);
}

int CQivoClientProc::EncryptEnvelopFromFileEx(const char* cert, const char* inFile, char* out, int* outLen,
                                              const char* outFile, unsigned char raw)
{
    // DecryptEnvelopFromFileEx uses the same code 3.
    return SignFileRequest(cert, inFile, 3, out, outLen, outFile, raw);
}

int CQivoClientProc::CreateSignedEnvelopFromFileEx(const char* cert, const char* /*ignored*/, const char* inFile,
                                                   char* out, int* outLen, const char* outFile, unsigned char raw)
{
    // Only the first certificate is passed on; the second argument has no effect.
    return SignFileRequest(cert, inFile, 4, out, outLen, outFile, raw);
}

int CQivoClientProc::SymmEncryptFromFile(const char* key, const char* inFile, char* out, int* outLen,
                                         const char* outFile, unsigned char raw)
{
    // The key travels in the place of the certificate name.
    return SignFileRequest(key, inFile, 39, out, outLen, outFile, raw);
}

int CQivoClientProc::EncryptSignedEnvelopFromFileEx(const char* signCert, const char* encCert, const char* inFile,
                                                    char* out, int* outLen, const char* outFile, unsigned char raw)
{
    return BigEncryptSignedEnvelopFromFileEx(signCert, encCert, inFile, out, outLen, outFile, raw);
}

int CQivoClientProc::VerifySimpleSignFromFileEx(const char* contentPath, const char* signText, const char* signPath,
                                                unsigned char raw)
{
    // No folder is passed, since code 0 checks the content file and writes none.
    return VerifyFileRequestChecked(contentPath, 0, signText, signPath, nullptr, raw);
}

int CQivoClientProc::VerifyDetachedSignFromFileEx(const char* contentPath, const char* signText,
                                                  const char* signPath, unsigned char raw)
{
    return VerifyFileRequestChecked(contentPath, 1, signText, signPath, nullptr, raw);
}

int CQivoClientProc::VerifyAttachedSignFromFileEx(const char* signPath, const char* /*ignored1*/,
                                                  const char* /*ignored2*/, const char* outFolder, unsigned char raw)
{
    // The content path is null because code 2 finds the content inside the signature.
    return VerifyFileRequestChecked(nullptr, 2, nullptr, signPath, outFolder, raw);
}

int CQivoClientProc::DecryptEnvelopFromFileEx(const char* signPath, const char* /*ignored1*/, const char* /*ignored2*/,
                                              const char* outFolder, unsigned char raw)
{
    return VerifyFileRequestChecked(nullptr, 3, nullptr, signPath, outFolder, raw);
}

int CQivoClientProc::VerifySignedEnvelopFromFileEx(const char* signPath, const char* /*ignored1*/,
                                                   const char* /*ignored2*/, const char* outFolder, unsigned char raw)
{
    return VerifyFileRequestChecked(nullptr, 4, nullptr, signPath, outFolder, raw);
}

int CQivoClientProc::SymmDecryptFromFile(const char* key, const char* inFile, const char* /*ignored1*/,
                                         const char* /*ignored2*/, const char* outFolder, unsigned char raw)
{
    // The key is kept in a member because the call below has no parameter for it. It stays there
    // for later verifications, and a null key clears it.
    m_strSymmKey = key ? key : "";
    return VerifyFileRequestChecked(nullptr, 39, nullptr, inFile, outFolder, raw);
}

// The file form of DecryptSignedEnvelopEx: each envelope (the whole file, or each record of a framed
// file) is decrypted and the attached signature inside it verified; the content goes into the folder.
int CQivoClientProc::DecryptSignedEnvelopFromFile(const char* signPath, const char* /*ignored1*/,
                                                  const char* /*ignored2*/, const char* outFolder, unsigned char raw)
{
    char header[17] = {};
    long long headerSize = 16;
    ReadFileIntoBuffer(signPath, reinterpret_cast<unsigned char*>(header), &headerSize);
    if (header[0] != '*') {
        // The first of two steps: the decrypted signature stays in mstResponse, and the null
        // folder keeps it out of the caller's output.
        m_lErrCode = DecryptEnvelopFromFileEx(signPath, nullptr, nullptr, nullptr, raw);
        if (m_lErrCode != 0)
            return m_lErrCode;
        // A successful verification leaves this flag at 1, so it is cleared before the second step
        // writes its own content.
        m_iBlockFileWritten = 0;
        m_iIsBlockMode = 0;
        m_iFirstWrite = 1;
        // Copied out, because the verification below replaces what mstResponse holds.
        const std::string signedData = mstResponse.Result();
        return VerifyFileRequestChecked(nullptr, 2, signedData.c_str(), nullptr, outFolder, raw);
    }
    m_lErrCode = 0;
    m_iIsBlockMode = 1;
    long long count = 0;
    // Only the count is needed here: each record carries its own length, and no content file is
    // read in blocks.
    if (!FramedFile::ParseDigits(header + 8, 8, &count))
        return Fail(3012);
    if (!outFolder || !*outFolder)
        return Fail(3011);
    std::string local;
    ConvertPathToLocal(signPath, local);
    FilePtr input(std::fopen(local.c_str(), "r+b"));
    if (!input)
        return Fail(3005);
    std::fseek(input.get(), 16, SEEK_SET);
    for (long long i = 0; i < count; ++i) {
        std::vector<unsigned char> record;
        const int read = FramedFile::ReadRecord(input.get(), record);
        if (read != 0) {
            Fail(read);
            break;
        }
        // DecryptEnvelopEx gets no length, so the bytes go into a string, whose c_str adds the
        // terminator.
        const std::string envelope(record.begin(), record.end());
        int len = 0;
        if (DecryptEnvelopEx(envelope.c_str(), nullptr, &len) != 0)
            break;
        std::string signedData = mstResponse.Result();
        // Asks the parser for the extra item too; RunVerify then decodes pair 14 of the field
        // table.
        mstResponse.bParseExtraItem = true;
        // Code 2 needs no separate content, so the text is null and its length 0.
        int zero = 0;
        m_lErrCode = VerifyRequest(nullptr, nullptr, &zero, 2, signedData.c_str(), static_cast<int>(signedData.size()),
                                   0, 0, 0, nullptr);
        if (m_lErrCode != 0)
            break;
        // The first record starts the output file and the later ones add to it; the flag is set
        // for each record, since the calls in between may change it.
        m_iFirstWrite = i == 0 ? 1 : 0;
        // Cleared before each write, and set to 1 once after the loop.
        m_iBlockFileWritten = 0;
        if (GetFileEx(outFolder) != 0)
            break;
    }
    m_iBlockFileWritten = 1;
    return m_lErrCode;
}

// Without blocks: attach-sign the file, envelope the signed data and write the envelope. With blocks:
// each block goes as a DSign XML document through EncryptSignedEnvelopEx and its envelope becomes one
// record of the framed output file.
int CQivoClientProc::BigEncryptSignedEnvelopFromFileEx(const char* signCert, const char* encCert,
                                                       const char* inFile, char* out, int* outLen,
                                                       const char* outFile, unsigned char raw)
{
    m_lErrCode = 0;
    if (!outFile || !*outFile)
        return Fail(3011);
    long long size = 0;
    long long readSize = 0;
    std::string header;
    if (PlanFramedInput(inFile, &size, &readSize, &header) != 0)
        return m_lErrCode;
    // A null name falls back to the configured alias. These copies serve the unframed branch; the
    // framed branch hands on the caller's own pointers.
    const std::string signAlias = signCert ? signCert : m_strSignCertAlias;
    const std::string encAlias = encCert ? encCert : m_strEncCertAlias;
    if (m_iIsBlockMode == 0) {
        int signedLen = 0;
        // The signed data is wanted only in mstResponse. With no output path given,
        // SignFileRequest writes its file copy to a temporary file.
        if (AttachSignFromFileEx(signAlias.c_str(), inFile, nullptr, &signedLen, nullptr, raw) != 0)
            return m_lErrCode;
        // Taken as a copy before EncryptEnvelopEx, whose reply overwrites mstResponse.
        const std::string signedData = mstResponse.Result();
        if (EncryptEnvelopEx(encAlias.c_str(), signedData.data(), static_cast<int>(signedData.size()), out, outLen) != 0)
            return m_lErrCode;
        const std::string envelope = mstResponse.Result();
        // Set again because the signing step has already written a file, and the envelope must
        // start its own.
        m_iFirstWrite = 1;
        return WriteDataToFile(envelope.data(), static_cast<long long>(envelope.size()), outFile);
    }
    std::string localIn;
    ConvertPathToLocal(inFile, localIn);
    FilePtr input(std::fopen(localIn.c_str(), "r+b"));
    if (!input)
        return Fail(3005);
    std::string fileName = inFile;
    GetFileNameOfPath(inFile, fileName);
    std::string nameText;
    std::vector<unsigned char> buffer;
    if (!AllocateBuffer(buffer, readSize))
        return Fail(3002);
    // The name is encoded once before the loop, as every block's document carries the same one.
    if (!LocalFile::EncodeBase64(reinterpret_cast<const unsigned char*>(fileName.data()), fileName.size(),
                                 BASE64_FLAG_NOCRLF, nameText))
        return Fail(3107);
    std::string localOut;
    // The same converted path serves for appending and for removal after a failure, so both act on
    // one file.
    ConvertPathToLocal(outFile, localOut);
    m_iFirstWrite = 1;
    long long remaining = size;
    while (remaining > 0) {
        size_t got = 0;
        if (!PlannedBlock::Read(input.get(), buffer, readSize, remaining, &got)) {
            Fail(QIVO_ERR_FILE_EMPTY);
            break;
        }
        std::string blockText;
        if (!LocalFile::EncodeBase64(buffer.data(), got, BASE64_FLAG_NOCRLF, blockText)) {
            Fail(3107);
            break;
        }
        // Each block becomes a complete document with name and content, so its envelope can be
        // opened without the others.
        const std::string document = DSignFileXml::Build(nameText, blockText);
        if (EncryptSignedEnvelopEx(signCert, encCert, document.data(), static_cast<int>(document.size()), nullptr,
                                   outLen) != 0)
            break;
        // Must follow directly, since the record is taken from the mstResponse that the envelope
        // call has just filled.
        if (AppendFramedRecord(localOut, header) != 0)
            break;
        remaining -= static_cast<long long>(got);
    }
    // A failure in any block removes the started file, so no partial set of records is left
    // behind.
    DropUnfinishedFramedFile(localOut);
    return m_lErrCode;
}

// Appends the last result as one record; the first record brings the header and truncates the file.
int CQivoClientProc::AppendFramedRecord(const std::string& outFile, const std::string& header)
{
    const std::string result = mstResponse.Result();
    const std::string prefix = BlockPlan::LengthPrefix(static_cast<long long>(result.size()));
    // An empty prefix means the result is too long for the length field, and nothing of this
    // record is written.
    if (prefix.empty())
        return Fail(3012);
    // Header, prefix and result go out in one write, so a record's length and its bytes are not
    // split over two calls.
    const std::string frame = (m_iFirstWrite ? header : std::string()) + prefix + result;
    const int rc = ResultFile::Write(outFile, frame.data(), frame.size(), &m_iFirstWrite);
    // The write's code passes through Fail even when it is 0, so the caller's loop goes on after a
    // good write.
    return Fail(rc == 3001 ? 3005 : rc);
}
