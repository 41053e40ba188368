// Block-wise file operations of the advanced-signature client.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "clientapi/codec/Base64.h"
#include "clientapi/records/QivoResultCodes.h"
#include "clientapi/transport/service/BlockPlan.h"
#include "clientapi/transport/service/PlannedBlock.h"
#include "clientapi/transport/service/QivoAdvanceSignClient.h"
#include "clientapi/transport/service/ResultFile.h"
#include "clientapi/transport/service/ServiceCodes.h"
#include "clientapi/transport/service/ServiceInput.h"
#include "clientapi/transport/service/ServiceReply.h"

using namespace ServiceInput;

// Decides whether a file is split. With block size 1000, a file of 2500 bytes gives chunked 1 and
// reads of 1000, while a file of exactly 1000 bytes gives chunked 0 and one read of 1000. Block
// size 0 turns splitting off, so the read size is then the whole file.
int QivoAdvanceSignClient::GetBlockMode(const std::string& path, long long* readSize, int* chunked)
{
    long long size = 0;
    const int code = m_text.GetFileSize(path, &size);
    if (code != QIVO_OK)
        return code;
    if (m_iBlockSize != 0 && size > m_iBlockSize) {
        *chunked = 1;
        *readSize = m_iBlockSize;
    } else {
        *chunked = 0;
        *readSize = size;
    }
    // One request carries at most what its length fields can state.
    return BlockPlan::Fits(*readSize) ? QIVO_OK : kBlockSizeError;
}

int QivoAdvanceSignClient::WriteResultFile(int requestCode, const BYTE* data, int len, const std::string& outputPath,
                                           int decode)
{
    return ResultFile::WriteResult(requestCode, data, len, outputPath, decode, &m_iFirstWrite);
}

// Writes the bytes as they come or, when m_iIsCertBase64 is set, as text. Only this choice is made
// here; appending or starting anew is left to the writer through m_iFirstWrite.
int QivoAdvanceSignClient::WritePlainResult(ConfigInfo* record, int requestCode, const BYTE* data, int len)
{
    // Having no output path or no result bytes is not an error, because a caller may want the
    // result in its buffer only.
    if (m_strOutputPath.empty() || len <= 0)
        return QIVO_OK;
    if (record->m_iIsCertBase64) {
        const std::string text = ServiceReply::Base64Text(data, len);
        return WriteResultFile(requestCode, reinterpret_cast<const BYTE*>(text.data()), static_cast<int>(text.size()),
                               m_strOutputPath, 0);
    }
    return WriteResultFile(requestCode, data, len, m_strOutputPath, 0);
}

int QivoAdvanceSignClient::ReadCertificateFile(ConfigInfo* /*record*/, const char* certFile, std::string& certContent)
{
    if (!Given(certFile))
        return QIVO_ERR_PARAM;
    return m_text.ReadCertificateFile(certFile, certContent);
}

// Puts the block state back to its starting values. Zeroing the size matters most: generalSign and
// generalVerifySign send it as the total length, and a later call on plain memory would otherwise
// state the size of this file.
void QivoAdvanceSignClient::EndTransfer()
{
    m_iBlockPosition = 1;
    m_llTransferSize = 0;
    m_iFirstWrite = 1;
    m_strServerError.clear();
}

// Signs a file block by block. After the early check for a missing name, the first failure is kept
// in code and the later steps test it, so they all reach the common ending. A result split into
// blocks is written framed: for block size 1000 and 3 blocks the file starts with
// *000100000000003, and before each block result comes its length in 8 digits.
int QivoAdvanceSignClient::generalSignFromFile(const char* certRef, int, int, const char* inFile, int requestCode,
                                               BYTE* out, int* outLen, ConfigInfo* record, const char* outFile,
                                               const char* sealId, const char* certFile)
{
    // Declared first, so the held connection is given back on every return path.
    PooledLease::Transfer transfer(m_lease);
    m_text.SetCharset(record->m_strFileSystemCharset);
    if (!Given(inFile))
        return QIVO_ERR_FILE_MISSING;
    long long size = -1;
    int code = m_text.GetFileSize(inFile, &size);
    std::string cert = certRef ? certRef : "";
    if (code == QIVO_OK && record->m_iSealCertMode == 4)
        code = ReadCertificateFile(record, certFile, cert);
    long long readSize = 0;
    m_iBlockSize = record->m_iBlockSize;
    // Checks the total, which each block request states; GetBlockMode then checks the size of a
    // single block.
    if (code == QIVO_OK && !BlockPlan::Fits(size))
        code = kBlockSizeError;
    if (code == QIVO_OK) {
        m_llTransferSize = size;
        code = GetBlockMode(inFile, &readSize, &m_iChunked);
    }
    std::string local;
    m_text.Utf8ToLocal(inFile, local);
    std::string fileName;
    QivoFileText::GetFileName(local, fileName);
    FilePtr input;
    if (code == QIVO_OK) {
        // Mode r+b opens for update, so a file the process may read but not write fails here.
        input.reset(std::fopen(local.c_str(), "r+b"));
        if (!input)
            code = QIVO_ERR_FILE_OPEN;
    }
    m_strOutputPath.clear();
    if (Given(outFile))
        m_text.Utf8ToLocal(outFile, m_strOutputPath);
    const int count = BlockPlan::Count(size, m_iBlockSize);
    std::string header;
    // Prepared before the first request, so that sizes the header cannot express stop the transfer
    // before anything is sent.
    if (code == QIVO_OK && m_iChunked == 1 && !m_strOutputPath.empty()) {
        header = BlockPlan::FramedHeader(m_iBlockSize, count);
        if (header.empty())
            code = kBlockSizeError;
    }
    std::vector<BYTE> buffer;
    if (code == QIVO_OK && !Allocate(buffer, readSize))
        code = QIVO_ERR_MEMORY;
    m_iFirstWrite = 1;
    m_iBlockPosition = 1;
    // Drawn once, so the blocks of this transfer carry the same token.
    const int token = BlockPlan::DrawToken();
    long long remaining = size;
    // With 2500 bytes and reads of 1000 the blocks are 1000, 1000 and 500, and remaining goes
    // 1500, 500, 0. An empty file skips the loop and sends nothing.
    while (code == QIVO_OK && remaining > 0) {
        size_t n = 0;
        if (!PlannedBlock::Read(input.get(), buffer, readSize, remaining, &n)) {
            code = QIVO_ERR_FILE_EMPTY;
            break;
        }
        // Must be set before the call: SendAttempt chooses between a new and the held connection
        // by it.
        record->m_iBlockPosition = m_iBlockPosition;
        code = generalSign(cert.c_str(), buffer.data(), static_cast<int>(n), requestCode, out, outLen, record, 1, 0,
                           token, fileName.c_str(), sealId);
        if (code != QIVO_OK)
            break;
        // Refers to the reply that Finish stored for this block; the next generalSign call
        // replaces it.
        const SocketReply& reply = record->mstResponse;
        const char* result = ServiceReply::ResultBytes(reply);
        // A block without result bytes is normal and adds no frame to the output.
        if (reply.iDataLen > 0 && result) {
            if (m_iChunked == 1 && !m_strOutputPath.empty()) {
                const std::string prefix = BlockPlan::LengthPrefix(reply.iDataLen);
                if (prefix.empty()) {
                    code = kBlockSizeError;
                    break;
                }
                // The header goes in front of the first frame only, and the write precedes the
                // result itself so that a reader meets the length before the bytes.
                const std::string frame = (m_iFirstWrite ? header : std::string()) + prefix;
                code = ResultFile::Write(m_strOutputPath, frame.data(), frame.size(), &m_iFirstWrite);
                if (code != QIVO_OK)
                    break;
            }
            code = WritePlainResult(record, requestCode, reinterpret_cast<const BYTE*>(result), reply.iDataLen);
            if (code != QIVO_OK)
                break;
        }
        // Progress counts file bytes read, not result bytes.
        remaining -= static_cast<long long>(n);
        m_iBlockPosition = BlockPlan::NextPosition(count, remaining, static_cast<long long>(n));
    }
    // Replaces the code Finish left, since reading or writing can fail after a successful
    // exchange.
    record->m_lErrCode = code;
    EndTransfer();
    return code;
}

// Verifies a source file against a separate signature. The signature counts once towards the
// transfer size and takes its room from the first block, although it is handed over with every
// block. With a signature of 200 bytes, a file of 2500 and block size 1000 the total is 2700 in 3
// blocks; the file is read as 800, 1000 and 700 while remaining goes 1700, 700, 0.
int QivoAdvanceSignClient::VerifyDetached(const char* certRef, const char* fileA, int requestCode,
                                          const BYTE* signData, int signLen, const char* fileB, ConfigInfo* record,
                                          int item, BYTE* itemBuf, int* itemLen)
{
    if (!Given(fileB))
        return QIVO_ERR_FILE_MISSING;
    std::vector<BYTE> signature;
    // A signature in memory wins over fileA and is used as given; Base64 decoding applies only to
    // one read from the file.
    if (signData && signLen > 0) {
        signature.assign(signData, signData + signLen);
    } else {
        long long sigSize = -1;
        const int code = m_text.ReadFileBlock(fileA ? fileA : "", signature, &sigSize);
        if (code != QIVO_OK)
            return code;
        if (record->m_iIsCertBase64) {
            int cap = Base64DecodedLength(static_cast<int>(signature.size()));
            // At least one byte, so that the decoder gets a real buffer even for a computed length
            // of 0.
            std::vector<BYTE> decoded(static_cast<size_t>(cap > 0 ? cap : 1));
            if (!Base64DecodeBuffer(reinterpret_cast<const char*>(signature.data()),
                                    static_cast<int>(signature.size()), decoded.data(), &cap))
                return QIVO_ERR_BASE64_DECODE;
            // cap went in as the capacity and comes back as the decoded length, so the surplus is
            // cut off.
            decoded.resize(static_cast<size_t>(cap));
            signature.swap(decoded);
        }
    }
    if (signature.empty())
        return SVC_ERR_EMPTY_SIGNED;
    signature.push_back(0);   // zero-terminated copy
    // The added zero is left out of the length and is not part of the signature.
    const int sigLen = static_cast<int>(signature.size()) - 1;
    long long size = -1;
    int code = m_text.GetFileSize(fileB, &size);
    if (code != QIVO_OK)
        return code;
    m_llTransferSize = sigLen + size;
    if (!BlockPlan::Fits(m_llTransferSize))
        return kBlockSizeError;
    const int count = BlockPlan::Count(m_llTransferSize, m_iBlockSize);
    long long readSize = size;
    if (m_iBlockSize != 0) {
        code = GetBlockMode(fileB, &readSize, &m_iChunked);
        if (code != QIVO_OK)
            return code;
    }
    // A single block takes the whole file. Otherwise the first read leaves room for the signature,
    // which therefore has to be shorter than a block.
    const long long firstRead = count == 1 ? size : static_cast<long long>(m_iBlockSize) - sigLen;
    const long long laterRead = m_iBlockSize;
    if (firstRead <= 0)
        return kBlockSizeError;   // the signature fills the first block by itself
    std::string local;
    m_text.Utf8ToLocal(fileB, local);
    FilePtr input;
    std::vector<BYTE> buffer;
    // Sized for the larger of the two reads, because one buffer serves every block.
    const int opened = OpenBlocks(local, firstRead > laterRead ? firstRead : laterRead, input, buffer);
    if (opened != QIVO_OK)
        return opened;
    const int token = BlockPlan::DrawToken();
    m_iBlockPosition = 1;
    long long remaining = m_llTransferSize;
    bool first = true;
    while (remaining > 0) {
        size_t n = 0;
        if (!PlannedBlock::Read(input.get(), buffer, first ? firstRead : laterRead, remaining, &n)) {
            code = QIVO_ERR_MEMORY;
            break;
        }
        record->m_iBlockPosition = m_iBlockPosition;
        std::string base64;
        BYTE* source = buffer.data();
        int sourceLen = static_cast<int>(n);
        // Code 66 sends the source as Base64 text. The string lives until the end of this pass,
        // which covers the call that reads it.
        if (requestCode == 66) {
            base64 = ServiceReply::Base64Text(buffer.data(), sourceLen);
            source = reinterpret_cast<BYTE*>(&base64[0]);
            sourceLen = static_cast<int>(base64.size());
        }
        // A fresh copy for each block, because the length is passed by pointer.
        int signedLen = sigLen;
        code = generalVerifySign(certRef, source, &sourceLen, requestCode, signature.data(), record, &signedLen, 0, 0,
                                 token, item, itemBuf, itemLen);
        if (code != QIVO_OK)
            break;
        // Uses n and not sourceLen, which may hold the Base64 length or have been changed by the
        // call. The signature is added for the first block only, matching its single share in the
        // total.
        const long long sent = static_cast<long long>(n) + (first ? sigLen : 0);
        remaining -= sent;
        m_iBlockPosition = BlockPlan::NextPosition(count, remaining, sent);
        first = false;
    }
    return code;
}

// Sends a file that holds signature and source together; its blocks go out as the signed data. The
// source returned by the server is written to the output path and, if sourceOut is given, parsed
// into that buffer too.
int QivoAdvanceSignClient::VerifyAttachedFile(const char* certRef, const char* fileA, int requestCode,
                                              ConfigInfo* record, int item, BYTE* itemBuf, int* itemLen,
                                              BYTE* sourceOut, int* sourceOutLen)
{
    long long size = -1;
    int code = m_text.GetFileSize(fileA ? fileA : "", &size);
    if (code != QIVO_OK)
        return code;
    if (!BlockPlan::Fits(size))
        return kBlockSizeError;
    m_llTransferSize = size;
    const int count = BlockPlan::Count(size, m_iBlockSize);
    long long readSize = size;
    if (m_iBlockSize != 0) {
        code = GetBlockMode(fileA, &readSize, &m_iChunked);
        if (code != QIVO_OK)
            return code;
    }
    // With block size 0, or a file that fits in one block, the first read covers everything. A
    // file of 2500 bytes with block size 1000 is read as 1000, 1000 and 500.
    const long long firstRead = count == 1 ? size : m_iBlockSize;
    std::string local;
    m_text.Utf8ToLocal(fileA, local);
    FilePtr input;
    std::vector<BYTE> buffer;
    const int opened = OpenBlocks(local, firstRead > readSize ? firstRead : readSize, input, buffer);
    if (opened != QIVO_OK)
        return opened;
    const int token = BlockPlan::DrawToken();
    m_iBlockPosition = 1;
    long long remaining = size;
    bool first = true;
    while (remaining > 0) {
        size_t n = 0;
        if (!PlannedBlock::Read(input.get(), buffer, first ? firstRead : readSize, remaining, &n)) {
            code = QIVO_ERR_MEMORY;
            break;
        }
        record->m_iBlockPosition = m_iBlockPosition;
        int blockLen = static_cast<int>(n);
        // Stands in for the length when there is no source buffer, and starts at 0 again for each
        // block.
        int noSource = 0;
        code = generalVerifySign(certRef, sourceOut, sourceOut ? sourceOutLen : &noSource, requestCode, buffer.data(),
                                 record, &blockLen, 0, 0, token, item, itemBuf, itemLen);
        if (code != QIVO_OK)
            break;
        // generalVerifySign stored this reply in the record through Finish, so it must be used
        // before the next block.
        const SocketReply& reply = record->mstResponse;
        const char* result = ServiceReply::ResultBytes(reply);
        if (result)
            code = WritePlainResult(record, requestCode, reinterpret_cast<const BYTE*>(result), reply.iDataLen);
        if (code != QIVO_OK)
            break;
        // Reached only after the block was verified and its result written, so a failure leaves
        // the loop at once.
        remaining -= static_cast<long long>(n);
        m_iBlockPosition = BlockPlan::NextPosition(count, remaining, static_cast<long long>(n));
        first = false;
    }
    return code;
}

// Routes a request code to the detached form, the attached form or a single request, and rejects
// unknown codes before sending. A code belongs in the list whose file roles fit it, because
// VerifyDetached reads fileB as the source while the other two use it as the output path.
int QivoAdvanceSignClient::generalVerifySignFromFile(const char* certRef, const char* fileA, int requestCode,
                                                     const BYTE* signData, int signLen, const char* fileB, int, int,
                                                     ConfigInfo* record, int item, BYTE* itemBuf, int* itemLen)
{
    PooledLease::Transfer transfer(m_lease);
    m_text.SetCharset(record->m_strFileSystemCharset);
    m_strOutputPath.clear();
    if (Given(fileB))
        m_text.Utf8ToLocal(fileB, m_strOutputPath);
    m_iBlockSize = record->m_iBlockSize;
    m_iFirstWrite = 1;
    int code;
    if (In(requestCode, {1, 9, 43, 44, 54, 66, 79, 80, 82})) {
        code = VerifyDetached(certRef, fileA, requestCode, signData, signLen, fileB, record, item, itemBuf, itemLen);
    } else if (In(requestCode, {2, 3, 8, 46, 53, 55, 56, 70, 74, 75, 77, 83, 84})) {
        code = VerifyAttachedFile(certRef, fileA, requestCode, record, item, itemBuf, itemLen, nullptr, nullptr);
    } else if (requestCode == 88) {
        // Code 88 takes the signed bytes from memory, so one request does it and neither block
        // plan nor token is needed.
        int noSource = 0;
        int signedLen = signLen;
        code = generalVerifySign(certRef, nullptr, &noSource, 88, signData, record, &signedLen, 0, 0, 0, item, itemBuf,
                                 itemLen);
        const char* result = ServiceReply::ResultBytes(record->mstResponse);
        if (code == QIVO_OK && result)
            code = WritePlainResult(record, 88, reinterpret_cast<const BYTE*>(result), record->mstResponse.iDataLen);
    } else {
        code = QIVO_ERR_PARAM;
    }
    // Also records failures that happened before a request was sent, which Finish never saw.
    record->m_lErrCode = code;
    EndTransfer();
    return code;
}

// Signs data from memory with one request and writes the result to a file. No Transfer guard is
// needed, since the connection does not have to outlast that request. The size is set to 0 first,
// so no total length is stated.
int QivoAdvanceSignClient::genstructureSignFromFile(const char* certRef, const BYTE* data, int dataLen, int,
                                                    int requestCode, BYTE* out, int* outLen, ConfigInfo* record,
                                                    const char* outFile, const char* sealId, const char* certFile)
{
    m_text.SetCharset(record->m_strFileSystemCharset);
    std::string cert = certRef ? certRef : "";
    int code = QIVO_OK;
    if (record->m_iSealCertMode == 4)
        code = ReadCertificateFile(record, certFile, cert);
    m_llTransferSize = 0;
    m_iChunked = 0;
    m_strOutputPath.clear();
    if (Given(outFile))
        m_text.Utf8ToLocal(outFile, m_strOutputPath);
    m_iFirstWrite = 1;
    const int token = BlockPlan::DrawToken();
    if (code == QIVO_OK)
        code = generalSign(cert.c_str(), data, dataLen, requestCode, out, outLen, record, 1, 0, token, "", sealId);
    const char* result = ServiceReply::ResultBytes(record->mstResponse);
    // The code must be tested too: when generalSign refuses its input or was not called,
    // mstResponse can still hold an earlier reply.
    if (code == QIVO_OK && result)
        code = WritePlainResult(record, requestCode, reinterpret_cast<const BYTE*>(result),
                                record->mstResponse.iDataLen);
    record->m_lErrCode = code;
    EndTransfer();
    return code;
}

// Runs the attached-file path with the caller's out buffer as the place for the source. The item
// -1 and its null buffers mean that the caller gets no result item back.
int QivoAdvanceSignClient::degenstructureVerifyFromFile(const char* certRef, const char* inFile, int requestCode, int,
                                                        int, const char* outFile, BYTE* out, int* outLen,
                                                        ConfigInfo* record)
{
    PooledLease::Transfer transfer(m_lease);
    m_text.SetCharset(record->m_strFileSystemCharset);
    m_strOutputPath.clear();
    if (Given(outFile))
        m_text.Utf8ToLocal(outFile, m_strOutputPath);
    m_iBlockSize = record->m_iBlockSize;
    m_iFirstWrite = 1;
    const int code =
        VerifyAttachedFile(certRef, inFile, requestCode, record, -1, nullptr, nullptr, out, outLen);
    record->m_lErrCode = code;
    EndTransfer();
    return code;
}

// Sends each block of the file as a request of its own with code 70 and token 0, and writes the
// results one after another. writerCode reaches only the writer. Unlike generalSignFromFile it
// adds no header or length prefix.
int QivoAdvanceSignClient::signEnvelopeFromFile(const char* certRef, const char* encCertText, int, int,
                                                const char* inFile, int writerCode, BYTE* out, int* outLen,
                                                const char* outFile, ConfigInfo* record)
{
    PooledLease::Transfer transfer(m_lease);
    m_text.SetCharset(record->m_strFileSystemCharset);
    if (!Given(inFile))
        return QIVO_ERR_FILE_MISSING;
    m_iBlockSize = record->m_iBlockSize;
    long long size = -1;
    int code = m_text.GetFileSize(inFile, &size);
    long long readSize = 0;
    if (code == QIVO_OK) {
        m_llTransferSize = size;
        // Called for the read size and its limit check; the split flag it sets is cleared again
        // below.
        code = GetBlockMode(inFile, &readSize, &m_iChunked);
    }
    m_iChunked = 0;
    std::vector<BYTE> buffer;
    if (code == QIVO_OK && !Allocate(buffer, readSize))
        code = QIVO_ERR_MEMORY;
    std::string local;
    m_text.Utf8ToLocal(inFile, local);
    FilePtr input;
    if (code == QIVO_OK) {
        input.reset(std::fopen(local.c_str(), "r+b"));
        if (!input)
            code = QIVO_ERR_FILE_OPEN;
    }
    m_strOutputPath.clear();
    if (Given(outFile))
        m_text.Utf8ToLocal(outFile, m_strOutputPath);
    m_iFirstWrite = 1;
    // Runs until a read brings no bytes instead of counting down the size, so an empty file ends
    // at the first pass with the code unchanged.
    while (code == QIVO_OK) {
        const size_t n = ReadBlock(input.get(), buffer, readSize);
        if (n == 0)
            break;
        // Set before the call because generalSign converts this field to UTF-8 and puts it into
        // the request.
        record->m_strEncCertInfo = encCertText ? encCertText : "";
        code = generalSign(certRef, buffer.data(), static_cast<int>(n), 70, out, outLen, record, 0, 0, 0, nullptr,
                           nullptr);
        const char* result = ServiceReply::ResultBytes(record->mstResponse);
        // Results are written in reading order, and the first failed write ends the loop through
        // code.
        if (code == QIVO_OK && result)
            code = WritePlainResult(record, writerCode, reinterpret_cast<const BYTE*>(result),
                                    record->mstResponse.iDataLen);
    }
    record->m_lErrCode = code;
    EndTransfer();
    return code;
}
