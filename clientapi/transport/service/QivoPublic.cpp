/*
 * Runs sign requests against the server and turns replies into caller buffers, with one ConfigInfo
 * record supplying the settings and receiving the outcome. SignData fills a request, sends it
 * through SendRequest and hands the reply to ParseSignResponse. SendRequest uses either a one-shot
 * exchange or a leased pool connection with retries, under a single deadline. The record pointer
 * is shared state: text conversion, item hand-out and the block helpers read it, so a record must
 * be attached before the block helpers or HandItems run.
 */
#include "clientapi/transport/service/QivoPublic.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "clientapi/codec/AttachCritical.h"
#include "clientapi/codec/messages/CQivoSocketXML.h"
#include "clientapi/records/QivoResultCodes.h"
#include "clientapi/transport/HPTCPPullAgent.h"
#include "clientapi/transport/QivoServerIPPool.h"
#include "clientapi/transport/SocketIo.h"
#include "clientapi/transport/TransportCodes.h"
#include "clientapi/transport/service/ResultFile.h"
#include "clientapi/transport/service/ServiceCodes.h"
#include "clientapi/transport/service/ServiceInput.h"
#include "clientapi/transport/service/ServiceParse.h"
#include "clientapi/transport/service/ServiceReply.h"
#include "clientapi/transport/service/ServiceRequestFill.h"
#include "clientapi/transport/service/ServiceSender.h"

namespace {

using ServiceInput::Given;
using ServiceInput::In;

// Indexes into the reply field table: pair 16 goes to the caller's first item buffer, pair 17 to
// the second.
const int kPlainPair = 16;
const int kTempFilePair = 17;

}  // namespace

// Built anew on each call, so a changed charset in the record counts from the next call. With no
// record attached the charset is "default".
QivoFileText QivoPublic::Text() const
{
    return QivoFileText(m_pRecord ? m_pRecord->m_strFileSystemCharset : std::string("default"));
}

// Field values come from the argument but the charset comes from the attached record, so both
// should be the same record. SignData ensures this by setting m_pRecord first.
SignRequestInfo QivoPublic::BuildSignRequest(ConfigInfo* record)
{
    return ServiceRequestFill::Sign(*record, Text(), ServiceRequestFill::Client::Seal);
}

VerifyRequestInfo QivoPublic::BuildVerifyRequest(ConfigInfo* record)
{
    return ServiceRequestFill::Verify(*record, Text(), ServiceRequestFill::Client::Seal);
}

// Empty data is refused before the record is touched. After that, every path reaches the end,
// where the code and reply are stored in the record.
int QivoPublic::SignData(const char* certRef, const BYTE* data, int dataLen, int requestCode, BYTE* out, int* outLen,
                         ConfigInfo* record, int /*ignored*/, BYTE rawResult, int token, const char* fileName,
                         const char* sealId, BYTE* item1, int* item1Len, BYTE* item2, int* item2Len)
{
    // Held until return, network exchange included, so SignData calls on one object run one after
    // another.
    CAttachCritical guard(m_lock);
    if (!data || dataLen <= 0)
        return SVC_ERR_EMPTY_DATA;
    // Must precede Text() and BuildSignRequest, which both read the charset through this pointer.
    m_pRecord = record;
    const QivoFileText text = Text();
    record->m_iRequestType = requestCode;
    if (Given(certRef))
        record->m_strParam = certRef;
    record->m_bRawResult = rawResult != 0;
    SignRequestInfo s = BuildSignRequest(record);
    s.iRequestType = requestCode;
    const std::string certUtf8 = certRef ? ServiceRequestFill::Utf8(text, certRef) : std::string();
    s.strParam = certUtf8;
    s.iToken = token;
    std::string converted;
    ServiceRequestFill::SignData(s, requestCode, data, dataLen, In(requestCode, {42, 44, 45, 46, 47, 64}), text,
                                 converted);
    if (requestCode == 8)
        ServiceRequestFill::SymmKeyFields(s, *record, certRef, certUtf8);
    if (In(requestCode, {51, 100, 101, 102, 106, 107, 108, 109, 110, 114, 115, 116}))
        ServiceRequestFill::SealFields(s, sealId, fileName);
    s.strEncCertInfo = ServiceRequestFill::Utf8(text, record->m_strEncCertInfo);
    // Keeps the low 32 bits of the file size. Sizes up to 2147483647 pass unchanged; 4294967396
    // becomes 100.
    s.iTotalLength = static_cast<int>(static_cast<unsigned int>(record->m_llFileSize & 0xFFFFFFFFLL));
    MessageBuffer message;
    int len = 0;
    int code = ServiceRequestFill::BuildSign(s, record->m_iGFlag, message, &len);
    SocketReply reply;
    // Started before the build result is checked, so a failed build still leaves an initialised
    // reply to store in the record.
    ServiceSender::StartReply(reply, requestCode, false);
    if (code == QIVO_OK) {
        SocketRequest request = ServiceSender::Request(*record, message, len, true);
        code = SendRequest(record, request, reply);
        if (code == QIVO_OK)
            code = ParseSignResponse(requestCode, reply, out, outLen, record, item1, item1Len, item2, item2Len);
    }
    // Stored on failure as well, so the record describes the latest request whatever its outcome.
    record->m_lErrCode = code;
    record->mstResponse = reply;
    return code;
}

int QivoPublic::SendRequest(ConfigInfo* record, SocketRequest& request, SocketReply& reply)
{
    // Computed once and passed to the lease, the first exchange and the retries, so retrying uses
    // up the remaining time and does not extend it.
    const ULONGLONG deadline = ServiceSender::DeadlineOf(*record);
    if (!record->m_bIsUsedNewTCP)
        return ServiceSender::OneShot(*record, request, reply, deadline);
    int connectCode = 0;
    HPTCPPullAgent* agent = m_lease.Take(record->m_pServerIPPool, record->m_iBlockPosition == 1, deadline,
                                         &connectCode);
    if (!agent)
        return QIVO_ERR_POOL_EMPTY;
    m_iLastSocket = agent->GetSocket();
    int code = agent->C2SCommunication(request, reply, deadline);
    if (code == QIVO_OK) {
        m_lease.Done();
        return code;
    }
    // The failed agent is still leased during the retries. Whichever way they end, the lease is
    // then told through Done or Settle.
    code = RetrySend(record, request, reply, agent, code, deadline);
    if (code == QIVO_OK)
        m_lease.Done();
    else
        m_lease.Settle(nullptr);
    return code;
}

int QivoPublic::RetrySend(ConfigInfo* record, SocketRequest& request, SocketReply& reply, HPTCPPullAgent* failed,
                          int firstCode, ULONGLONG deadline)
{
    if (!deadline)
        deadline = ServiceSender::DeadlineOf(*record);
    // Without any retry exchange the failed exchange's code stands.
    int code = firstCode;
    // With m_iRetryTimes 3, up to three exchanges follow the failed one, four in all. If the count
    // is 0 or the time is up, firstCode is returned.
    for (int i = 0; i < record->m_iRetryTimes && SocketIo::RemainingMs(deadline) > 0; ++i) {
        HPTCPPullAgent* agent = record->m_pServerIPPool->checkSocketInMap(failed, firstCode, deadline);
        if (!agent) {
            // A missing connection uses up one retry and the loop goes on. If it happens on the
            // last one, this code replaces that of the earlier exchange.
            code = QIVO_ERR_POOL_EMPTY;
            continue;
        }
        code = agent->C2SCommunication(request, reply, deadline);
        if (code == QIVO_OK)
            break;
    }
    return code;
}

// Reports the lengths of both items and copies their bytes only if copy is set. Slots are handled
// in order, so the first may already be filled when the second fails.
int QivoPublic::HandItems(const SocketReply& reply, bool copy, BYTE* item1, int* item1Len, BYTE* item2,
                          int* item2Len)
{
    const ReplyFieldTable& table = m_pRecord->m_ReplyFieldTable;
    struct Slot {
        BYTE* buf;
        int* len;
        int pair;
    } slots[] = {{item1, item1Len, kPlainPair}, {item2, item2Len, kTempFilePair}};
    for (const Slot& slot : slots) {
        if (!slot.len)
            continue;
        const int pos = table.PairOffset(slot.pair);
        const int itemLen = table.PairLength(slot.pair);
        if (!reply.RangeFits(pos, itemLen))
            return QIVO_ERR_BAD_REPLY;
        // For a 40-byte item, length 0 with a null buffer is a size query: it succeeds and returns
        // 40. Length 10, or length 0 with a buffer, also sets 40 but returns the small-buffer
        // code.
        if (*slot.len < itemLen && (*slot.len != 0 || slot.buf)) {
            *slot.len = itemLen;
            return QIVO_ERR_BUFFER_SMALL;
        }
        if (slot.buf && copy && itemLen > 0)
            std::memcpy(slot.buf, reply.strMemoryBuffer.data() + pos, static_cast<size_t>(itemLen));
        *slot.len = itemLen;
    }
    return QIVO_OK;
}

int QivoPublic::ParseSignResponse(int requestCode, SocketReply& reply, BYTE* out, int* outLen, ConfigInfo* record,
                                  BYTE* item1, int* item1Len, BYTE* item2, int* item2Len)
{
    // HandItems and Text() read the record through this pointer, so it is set before either is
    // used.
    m_pRecord = record;
    ResultLocator loc;
    int code = ServiceParse::Sign(requestCode, reply, *record, Text(), m_strServerError, loc);
    if (code != QIVO_OK)
        return code;
    // A reply without a main result can still carry the items. Here only 106 gets their bytes;
    // other codes get lengths alone.
    if (reply.iDataLen <= 0)
        return HandItems(reply, requestCode == 106, item1, item1Len, item2, item2Len);
    code = ServiceParse::SignResultRules(requestCode, reply, *record, loc);
    if (code != QIVO_OK)
        return code;
    // With both out and outLen given, only the main result is delivered and the item arguments
    // stay untouched.
    if (out && outLen) {
        const char* result = ServiceReply::ResultBytes(reply);
        if (!result)
            return QIVO_ERR_BAD_REPLY;
        if (*outLen != 0 && *outLen < reply.iDataLen)
            printf("%s:%d srcSignDataLength:%d\r\n", __FILE__, __LINE__, *outLen);
        return ServiceReply::CopyLenient(result, reply.iDataLen, out, outLen);
    }
    if (!out)
        return HandItems(reply, requestCode == 106 || requestCode == 108, item1, item1Len, item2, item2Len);
    // Reached when out is given without outLen: nothing is copied, and the reply still holds the
    // result's range.
    return QIVO_OK;
}

// Copies the result as the parser located it; no Base64 decoding or comparison is done at this
// level.
int QivoPublic::ParseVerifyResponse(int requestCode, SocketReply& reply, BYTE* out, int* outLen, ConfigInfo* record)
{
    m_pRecord = record;
    const int code = ServiceParse::Verify(requestCode, reply, *record, Text(), m_strServerError);
    if (code != QIVO_OK)
        return code;
    const char* result = ServiceReply::ResultBytes(reply);
    if (!result)
        return QIVO_ERR_BAD_REPLY;
    return ServiceReply::CopyLenient(result, reply.iDataLen, out, outLen);
}

int QivoPublic::GetFileSize(const char* path, long long* size) const
{
    *size = -1;
    // A null path is looked up as an empty one. The size was preset to -1, so a lookup that writes
    // nothing leaves -1.
    return Text().GetFileSize(path ? path : "", size);
}

// Needs an attached record. If the size lookup fails, the earlier mode is returned and *readSize
// is not written, so callers should preset it.
int QivoPublic::GetBlockMode(const char* path, long long* readSize)
{
    long long size = -1;
    const int code = GetFileSize(path, &size);
    if (code != QIVO_OK)
        return m_pRecord->m_iIsBlockMode;
    // With block size 1000, a file of 1000 bytes is read whole (mode 0, read size 1000), and one
    // of 1001 goes in blocks (mode 1, read size 1000). Block size 0 turns blocks off.
    if (m_pRecord->m_iBlockSize == 0 || size <= m_pRecord->m_iBlockSize) {
        m_pRecord->m_iIsBlockMode = 0;
        *readSize = size;
    } else {
        m_pRecord->m_iIsBlockMode = 1;
        *readSize = m_pRecord->m_iBlockSize;
    }
    return m_pRecord->m_iIsBlockMode;
}

int QivoPublic::WriteResultBlock(int requestCode, const BYTE* data, int len, const std::string& outputPath,
                                 int decode)
{
    // The first-write flag lives in the record and is passed by address, so its state carries over
    // from one block to the next.
    return ResultFile::WriteResult(requestCode, data, len, outputPath, decode, &m_pRecord->m_iFirstWrite);
}
