/*
 * Sends a file or a memory block as one or more sign or verify requests and collects the replies.
 * The file methods get the size, read size and local path through the companion QivoPublic, then
 * loop over blocks: the sign side shares RunSignBlocks and hands it the call that sends one block,
 * while VerifyDocument runs its own loop around VerifyData. The ConfigInfo record carries state
 * between the steps: block position, file size and first-write flag on the way in, the latest
 * reply, code and server message on the way out. A loop stops at the first block that fails, and
 * output written before that stays in the file.
 */
#include "clientapi/transport/service/QivoSealClient.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <vector>

#include "clientapi/codec/AttachCritical.h"
#include "clientapi/codec/messages/CQivoSocketXML.h"
#include "clientapi/records/QivoResultCodes.h"
#include "clientapi/transport/service/BlockPlan.h"
#include "clientapi/transport/service/PlannedBlock.h"
#include "clientapi/transport/service/ResultFile.h"
#include "clientapi/transport/service/ServiceCodes.h"
#include "clientapi/transport/service/ServiceInput.h"
#include "clientapi/transport/service/ServiceReply.h"
#include "clientapi/transport/service/ServiceRequestFill.h"
#include "clientapi/transport/service/ServiceSender.h"

namespace {

using namespace ServiceInput;

// Points the record at a file name for the length of one operation.
class FileNameScope {
public:
    // m_saved takes the old pointer in the initializer list, before the body overwrites it. The
    // record then points into m_name, this object's own copy, so the caller's string may change or
    // go away while the scope lives.
    FileNameScope(ConfigInfo* record, const std::string& name) : m_record(record), m_saved(record->m_pszFileName)
    {
        m_name = name;
        m_record->m_pszFileName = m_name.c_str();
    }
    // Puts the earlier pointer back on every way out, so the record never keeps a pointer into the
    // destroyed m_name.
    ~FileNameScope() { m_record->m_pszFileName = m_saved; }
    // A copy would restore the same record a second time, and possibly too late.
    FileNameScope(const FileNameScope&) = delete;
    FileNameScope& operator=(const FileNameScope&) = delete;

private:
    ConfigInfo* m_record;
    const char* m_saved;
    std::string m_name;
};

}  // namespace

QivoSealClient::QivoSealClient() : m_pPublic(new QivoPublic) {}

// Signs one block: fills a request from the record and the arguments, builds the message, sends it
// and parses the reply into out and outLen. Each step runs only if the one before it gave QIVO_OK,
// but the code, reply and server message go into the record either way.
int QivoSealClient::SignData(const char* certRef, const BYTE* data, int dataLen, int requestCode, BYTE* out,
                             int* outLen, int blockPosition, std::string contents, ConfigInfo* record)
{
    // This return comes before the record is touched, so m_lErrCode still holds its earlier value;
    // SignFromFile makes up for that after its loop.
    if (!data || dataLen <= 0)
        return SVC_ERR_EMPTY_DATA;
    record->m_iBlockPosition = blockPosition;
    record->m_iRequestType = requestCode;
    record->m_strContents = contents;
    m_pPublic->Attach(record);
    SignRequestInfo s = m_pPublic->BuildSignRequest(record);
    s.strParam = certRef ? ServiceRequestFill::Utf8(m_pPublic->Text(), certRef) : std::string();
    s.pbData = data;
    s.lDataSize = dataLen;
    s.strCertMode = "CertId";
    // SignFromFile sets this name through FileNameScope; for a direct call it is whatever the
    // caller left in the record.
    if (record->m_pszFileName)
        s.strPdfName = record->m_pszFileName;
    // For these two request codes the contents argument doubles as the seal id.
    if (requestCode == 102 || requestCode == 107)
        s.strSealId = contents;
    MessageBuffer message;
    int len = 0;
    int code = ServiceRequestFill::BuildSign(s, 1, message, &len);
    SocketReply reply;
    ServiceSender::StartReply(reply, requestCode, false);
    if (code == QIVO_OK) {
        SocketRequest request = ServiceSender::Request(*record, message, len, false);
        code = m_pPublic->SendRequest(record, request, reply);
        if (code == QIVO_OK)
            code = m_pPublic->ParseSignResponse(requestCode, reply, out, outLen, record, nullptr, nullptr, nullptr,
                                                nullptr);
    }
    record->m_lErrCode = code;
    // RunSignBlocks reads the block's result from this copy, so it must be stored before
    // returning.
    record->mstResponse = reply;
    record->m_strErrorMsg = m_pPublic->ServerError();
    return code;
}

// Verifies one block of signed data, with source data if srcData is given, then fetches the
// requested item from the reply. signedLen is read and never written here. As in SignData, a
// failed step skips the later ones but the record still gets the reply, code and message.
int QivoSealClient::VerifyData(BYTE* srcData, int* srcLen, int requestCode, const BYTE* signedData,
                               ConfigInfo* record, int* signedLen, int, int, int token, int item, BYTE* itemBuf,
                               int* itemLen)
{
    // A null signedLen counts as length 0, which is refused for every request code except 47, the
    // one that may come without signed data.
    const int signLen = signedLen ? *signedLen : 0;
    if (requestCode != 47 && (!signedData || signLen <= 0))
        return SVC_ERR_EMPTY_SIGNED;
    record->m_iRequestType = requestCode;
    m_pPublic->Attach(record);
    VerifyRequestInfo v = m_pPublic->BuildVerifyRequest(record);
    v.iRequestType = requestCode;
    v.pbSignData = signedData;
    v.lSignDataSize = signLen;
    v.iToken = token;
    if (srcData) {
        v.pbData = srcData;
        v.lDataSize = srcLen ? *srcLen : 0;
    }
    // Keeps the low 32 bits of the file size: 5,000,000,000 would become 705,032,704. The value
    // comes from the record, so m_llFileSize has to be set before the call, as VerifyDocument
    // does.
    v.iTotalLength = static_cast<int>(static_cast<unsigned int>(record->m_llFileSize & 0xFFFFFFFFLL));
    MessageBuffer message;
    int len = 0;
    int code = ServiceRequestFill::BuildVerify(v, record->m_iGFlag, message, &len);
    SocketReply reply;
    ServiceSender::StartReply(reply, requestCode, true);
    if (code == QIVO_OK) {
        SocketRequest request = ServiceSender::Request(*record, message, len, false);
        code = m_pPublic->SendRequest(record, request, reply);
        if (code == QIVO_OK)
            code = m_pPublic->ParseVerifyResponse(requestCode, reply, srcData, srcLen, record);
        if (code == QIVO_OK)
            code = GetVerifyResultItem(record, reply, item, itemBuf, itemLen);
    }
    record->mstResponse = reply;
    record->m_lErrCode = code;
    record->m_strErrorMsg = m_pPublic->ServerError();
    return code;
}

// VerifyData calls this once the reply has parsed. The reply is taken by value, so the caller's
// copy stays as it was.
int QivoSealClient::GetVerifyResultItem(ConfigInfo* record, SocketReply reply, int item, BYTE* itemBuf, int* itemLen)
{
    m_pPublic->Attach(record);
    return ServiceReply::GetResultItem(*record, reply, item, itemBuf, itemLen, m_pPublic->Text());
}

// Chooses the certificate for a sign run. Normally that is certRef, with null turned into an empty
// string; in m_iSealCertMode 4 it is read from certFile instead, and a null or empty certFile is a
// parameter error.
int QivoSealClient::CertificateOf(ConfigInfo* record, const char* certRef, const char* certFile, std::string& cert)
{
    cert = certRef ? certRef : "";
    if (record->m_iSealCertMode != 4)
        return QIVO_OK;
    if (!Given(certFile))
        return QIVO_ERR_PARAM;
    return m_pPublic->Text().ReadCertificateFile(certFile, cert);
}

// Reads the input block by block, passes each block to request and appends its result to outFile.
// request must leave its reply in record->mstResponse, because the result is taken from there.
// Without an outFile nothing is written, and a size of 0 sends no request and returns QIVO_OK.
int QivoSealClient::RunSignBlocks(ConfigInfo* record, const std::string& localInput, long long size,
                                  long long readSize, const char* outFile, int requestCode,
                                  const BlockRequest& request)
{
    if (!BlockPlan::Fits(size) || !BlockPlan::Fits(readSize))
        return kBlockSizeError;
    // Declared ahead of the file work so that it lives until the method returns and spans all
    // block requests.
    PooledLease::Transfer transfer(m_pPublic->Lease());
    FilePtr input;
    std::vector<BYTE> buffer;
    const int opened = OpenBlocks(localInput, readSize, input, buffer);
    if (opened != QIVO_OK)
        return opened;
    std::string outputPath;
    if (Given(outFile))
        m_pPublic->Text().Utf8ToLocal(outFile, outputPath);
    const int count = BlockPlan::Count(size, record->m_iBlockSize);
    // Framing needs both block mode 1 and an output path. In the other cases no header is built,
    // so an empty header cannot fail the run.
    const bool framed = record->m_iIsBlockMode == 1 && !outputPath.empty();
    std::string header;
    if (framed) {
        header = BlockPlan::FramedHeader(record->m_iBlockSize, count);
        if (header.empty())
            return kBlockSizeError;
    }
    // Starts the output afresh for this run; while the flag is set, ResultFile::Write truncates
    // the file instead of appending.
    record->m_iFirstWrite = 1;
    int position = BlockPlan::kFirst;
    record->m_iBlockPosition = position;
    long long remaining = size;
    int code = QIVO_OK;
    while (remaining > 0) {
        size_t n = 0;
        if (!PlannedBlock::Read(input.get(), buffer, readSize, remaining, &n)) {
            code = QIVO_ERR_FILE_EMPTY;
            break;
        }
        code = request(buffer.data(), static_cast<int>(n), position);
        if (code != QIVO_OK)
            break;
        const SocketReply& reply = record->mstResponse;
        const char* result = ServiceReply::ResultBytes(reply);
        // A block may come back without result bytes. It then adds neither prefix nor data, and
        // the loop goes on.
        if (reply.iDataLen > 0 && result) {
            if (framed) {
                const std::string prefix = BlockPlan::LengthPrefix(reply.iDataLen);
                if (prefix.empty()) {
                    code = kBlockSizeError;
                    break;
                }
                // The header goes in front of the first frame only, since Write clears
                // m_iFirstWrite. With three results the file reads header, prefix, result, prefix,
                // result, prefix, result.
                const std::string frame = (record->m_iFirstWrite ? header : std::string()) + prefix;
                code = ResultFile::Write(outputPath, frame.data(), frame.size(), &record->m_iFirstWrite);
                if (code != QIVO_OK)
                    break;
            }
            if (!outputPath.empty()) {
                if (record->m_iIsCertBase64) {
                    const std::string text =
                        ServiceReply::Base64Text(reinterpret_cast<const BYTE*>(result), reply.iDataLen);
                    code = m_pPublic->WriteResultBlock(requestCode, reinterpret_cast<const BYTE*>(text.data()),
                                                       static_cast<int>(text.size()), outputPath, 0);
                } else {
                    code = m_pPublic->WriteResultBlock(requestCode, reinterpret_cast<const BYTE*>(result),
                                                       reply.iDataLen, outputPath, 0);
                }
                if (code != QIVO_OK)
                    break;
            }
        }
        // Counts down by the bytes really read: a 2500-byte file read as 1000, 1000 and 500 leaves
        // 1500, 500 and then 0, which ends the loop. The next position is worked out from the
        // reduced count, so this subtraction has to come first.
        remaining -= static_cast<long long>(n);
        position = BlockPlan::NextPosition(count, remaining, static_cast<long long>(n));
        record->m_iBlockPosition = position;
    }
    return code;
}

// Signs a whole file through RunSignBlocks, with SignData as the per-block call. The certificate
// and the contents text are prepared once and reused for every block.
int QivoSealClient::SignFromFile(const char* certRef, int, int, const char* inFile, int requestCode, BYTE* out,
                                 int* outLen, ConfigInfo* record, const char* contents, const char* outFile, int,
                                 const char* certFile)
{
    m_pPublic->Attach(record);
    if (!Given(inFile))
        return QIVO_ERR_FILE_MISSING;
    std::string cert;
    int code = CertificateOf(record, certRef, certFile, cert);
    if (code != QIVO_OK)
        return code;
    long long size = -1;
    code = m_pPublic->GetFileSize(inFile, &size);
    if (code != QIVO_OK)
        return code;
    record->m_llFileSize = size;
    // Starts at the full size, so the file goes out as one block if GetBlockMode leaves the value
    // alone.
    long long readSize = size;
    m_pPublic->GetBlockMode(inFile, &readSize);
    std::string local;
    m_pPublic->Text().Utf8ToLocal(inFile, local);
    std::string fileName;
    QivoFileText::GetFileName(local, fileName);
    // Must outlive the loop, because SignData reads the name from the record for each block.
    FileNameScope nameScope(record, fileName);
    const std::string contentsText = contents ? contents : "";
    code = RunSignBlocks(record, local, size, readSize, outFile, requestCode,
                         [&](const BYTE* block, int len, int position) {
                             return SignData(cert.c_str(), block, len, requestCode, out, outLen, position,
                                             contentsText, record);
                         });
    // Failures that never reach the end of SignData, such as an input file that cannot be opened
    // or a failed write, have not set m_lErrCode yet. The test also keeps a success from
    // overwriting it.
    if (code != record->m_lErrCode && code != QIVO_OK)
        record->m_lErrCode = code;
    // Clears the size so that a later VerifyData on the same record does not send this file's
    // length. The early returns above happen before it is set.
    record->m_llFileSize = 0;
    return code;
}

// Runs a document operation through the same block loop as SignFromFile, but sends each block with
// the companion's SignData, which takes the file name, seal id and item buffers as arguments. No
// FileNameScope is needed for that reason.
int QivoSealClient::ProcessDocument(const char* certRef, int, int, const char* inFile, int requestCode, BYTE* out,
                                    int* outLen, ConfigInfo* record, const char* outFile, const char* sealId,
                                    const char* certFile, const char* left, const char* top, const char* page,
                                    BYTE* item1, int* item1Len, BYTE* item2, int* item2Len)
{
    CAttachCritical guard(m_lock);
    m_pPublic->Attach(record);
    // A null or empty left, top or page leaves the value already in the record in force.
    if (Given(left))
        record->m_strLeft = left;
    if (Given(top))
        record->m_strTop = top;
    if (Given(page))
        record->m_strPage = page;
    if (!Given(inFile))
        return QIVO_ERR_FILE_MISSING;
    long long size = -1;
    int code = m_pPublic->GetFileSize(inFile, &size);
    std::string cert;
    if (code == QIVO_OK)
        code = CertificateOf(record, certRef, certFile, cert);
    if (code == QIVO_OK) {
        record->m_llFileSize = size;
        long long readSize = size;
        m_pPublic->GetBlockMode(inFile, &readSize);
        std::string local;
        m_pPublic->Text().Utf8ToLocal(inFile, local);
        std::string fileName;
        QivoFileText::GetFileName(local, fileName);
        const bool mode4 = record->m_iSealCertMode == 4;
        // Drawn once, outside the loop, so all blocks of one document carry the same token.
        const int token = BlockPlan::DrawToken();
        code = RunSignBlocks(record, local, size, readSize, outFile, requestCode,
                             [&](const BYTE* block, int len, int position) {
                                 // The position is not among the arguments of the call below, so
                                 // it travels in the record.
                                 record->m_iBlockPosition = position;
                                 // In certificate mode 4 the item buffers are withheld: the
                                 // companion gets null pointers whatever the caller passed.
                                 return m_pPublic->SignData(cert.c_str(), block, len, requestCode, out, outLen,
                                                            record, 1, 0, token, fileName.c_str(), sealId,
                                                            mode4 ? nullptr : item1, mode4 ? nullptr : item1Len,
                                                            mode4 ? nullptr : item2, mode4 ? nullptr : item2Len);
                             });
    }
    record->m_lErrCode = code;
    record->m_strErrorMsg = m_pPublic->ServerError();
    return code;
}

// Verifies a signed file block by block, passing the file's bytes to VerifyData as the signed
// data. Errors do not return early; code is tested before each dependent step, so every outcome
// reaches the lines at the end that store it in the record.
int QivoSealClient::VerifyDocument(int, const char* inFile, int requestCode, int, int, const char* outFile, int, int,
                                   ConfigInfo* record, int item, BYTE* itemBuf, int* itemLen)
{
    m_pPublic->Attach(record);
    int code = QIVO_OK;
    if (!In(requestCode, {49, 51, 52, 85, 86, 109, 110, 114}))
        code = QIVO_ERR_PARAM;
    long long size = -1;
    if (code == QIVO_OK)
        code = m_pPublic->GetFileSize(inFile, &size);
    std::string local;
    if (code == QIVO_OK)
        m_pPublic->Text().Utf8ToLocal(inFile, local);
    std::string fileName;
    QivoFileText::GetFileName(local, fileName);
    FileNameScope nameScope(record, fileName);
    FilePtr input;
    if (code == QIVO_OK) {
        record->m_llFileSize = size;
        input.reset(std::fopen(local.c_str(), "r+b"));
        if (!input)
            code = QIVO_ERR_FILE_OPEN;
    }
    long long readSize = size;
    // With a block size of 0 GetBlockMode is skipped and readSize stays the whole file.
    if (code == QIVO_OK && record->m_iBlockSize != 0)
        m_pPublic->GetBlockMode(inFile, &readSize);
    const int count = BlockPlan::Count(size, record->m_iBlockSize);
    // A plan of one block reads the whole file at once, even where readSize is smaller. With size
    // 800, readSize 500 and count 1, the first read asks for 800, so the buffer is sized for the
    // larger of the two.
    const long long firstRead = count == 1 ? size : readSize;
    if (code == QIVO_OK && (!BlockPlan::Fits(size) || !BlockPlan::Fits(readSize)))
        code = kBlockSizeError;
    std::vector<BYTE> buffer;
    if (code == QIVO_OK && !Allocate(buffer, firstRead > readSize ? firstRead : readSize))
        code = QIVO_ERR_MEMORY;
    PooledLease::Transfer transfer(m_pPublic->Lease());
    std::string outputPath;
    if (Given(outFile))
        m_pPublic->Text().Utf8ToLocal(outFile, outputPath);
    record->m_iFirstWrite = 1;
    record->m_iBlockPosition = BlockPlan::kFirst;
    int token = 0;
    long long remaining = size;
    bool first = true;
    while (code == QIVO_OK && remaining > 0) {
        size_t n = 0;
        if (!PlannedBlock::Read(input.get(), buffer, first ? firstRead : readSize, remaining, &n)) {
            code = QIVO_ERR_MEMORY;
            break;
        }
        // The token is drawn after the first successful read and kept for the later blocks, which
        // ties their requests together.
        if (first)
            token = BlockPlan::DrawToken();
        // There is no source data here, but VerifyData still gets a valid length pointer. Both
        // lengths are fresh for each block, so nothing carries over from the last call.
        int noSource = 0;
        int blockLen = static_cast<int>(n);
        code = VerifyData(nullptr, &noSource, requestCode, buffer.data(), record, &blockLen, 0, 0, token, item, itemBuf,
                          itemLen);
        if (code != QIVO_OK)
            break;
        const char* result = ServiceReply::ResultBytes(record->mstResponse);
        if (result && record->mstResponse.iDataLen > 0 && !outputPath.empty()) {
            if (record->m_iIsCertBase64) {
                const std::string text =
                    ServiceReply::Base64Text(reinterpret_cast<const BYTE*>(result), record->mstResponse.iDataLen);
                code = m_pPublic->WriteResultBlock(requestCode, reinterpret_cast<const BYTE*>(text.data()),
                                                   static_cast<int>(text.size()), outputPath, 0);
            } else {
                code = m_pPublic->WriteResultBlock(requestCode, reinterpret_cast<const BYTE*>(result),
                                                   record->mstResponse.iDataLen, outputPath, 0);
            }
            if (code != QIVO_OK)
                break;
        }
        remaining -= static_cast<long long>(n);
        record->m_iBlockPosition = BlockPlan::NextPosition(count, remaining, static_cast<long long>(n));
        first = false;
    }
    record->m_lErrCode = code;
    record->m_strErrorMsg = m_pPublic->ServerError();
    return code;
}
