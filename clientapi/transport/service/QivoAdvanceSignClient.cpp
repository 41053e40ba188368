/*
 * Turns one business call into a request message, sends it and hands the parsed reply back through
 * the caller's buffers and the ConfigInfo record. An operation checks its input, fills a sign or
 * verify request from the record, builds the message, then runs Exchange, a parser and Finish.
 * Below Exchange, sendHttpInfo repeats SendAttempt under one deadline, and a failed pooled
 * exchange goes on to mRetrySendHttpInfo. The operations share the text converter, the pending
 * server text and the connection lease, so each holds the lock throughout. generalSign and
 * generalVerifySign also serve as the block step of file transfers.
 */
#include "clientapi/transport/service/QivoAdvanceSignClient.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "clientapi/codec/AttachCritical.h"
#include "clientapi/codec/LogSetup.h"
#include "clientapi/codec/messages/CQivoSocketXML.h"
#include "clientapi/records/QivoResultCodes.h"
#include "clientapi/transport/HPTCPPullAgent.h"
#include "clientapi/transport/QivoServerIPPool.h"
#include "clientapi/transport/SocketIo.h"
#include "clientapi/transport/TransportCodes.h"
#include "clientapi/transport/service/ServiceCodes.h"
#include "clientapi/transport/service/ServiceInput.h"
#include "clientapi/transport/service/ServiceRequestFill.h"
#include "clientapi/transport/service/ServiceSender.h"

// The operation name is joined to the class prefix by literal concatenation, so op must be a
// string literal and not a variable.
#define ADV_LOGE(op, ...) QIVO_LOGE("QivoAdvanceSignClient", "QivoAdvanceSignClient::" op, __VA_ARGS__)
#define ADV_LOGI(op, ...) QIVO_LOGI("QivoAdvanceSignClient", "QivoAdvanceSignClient::" op, __VA_ARGS__)

namespace {

using ServiceInput::Given;
using ServiceInput::In;

// Request logs name whether an argument was given, never its content.
const char* Presence(const void* p)
{
    return p ? "(given)" : "(null)";
}

// Keeps the low 32 bits for a 32-bit length field: 4294967301 becomes 5, and on two's complement
// 3000000000 becomes -1294967296.
int Low32(long long size)
{
    return static_cast<int>(static_cast<unsigned int>(size & 0xFFFFFFFFLL));
}

// Request codes whose source data is converted from the record's charset to UTF-8 before sending.
// Signing and verifying share this list, so a change here alters both directions.
bool IsUtf8DataCode(int code)
{
    return In(code, {42, 44, 45, 46, 47, 64});
}

// The first block of a certificate-id request; an empty digest name keeps the record's.
template <class Request>
void CertIdFirstBlock(Request& r, int requestCode, const char* digestAlg)
{
    r.iRequestType = requestCode;
    if (Given(digestAlg))
        r.strDigestAlg = digestAlg;
    r.strCertMode = "CertId";
    r.strMessageBodyType = "first";
}

// A certificate-id sign request over data, framed by length.
int BuildCertIdSign(SignRequestInfo& s, int requestCode, std::string param, const char* digestAlg,
                    const BYTE* data, int dataLen, MessageBuffer& message, int* len)
{
    CertIdFirstBlock(s, requestCode, digestAlg);
    s.strParam = std::move(param);
    // The request keeps a pointer to the caller's bytes, which must stay valid until the message
    // is built.
    s.pbData = data;
    s.lDataSize = dataLen;
    // The 1 stands where generalSign passes the record's m_iGFlag, so these operations do not
    // depend on that field.
    return ServiceRequestFill::BuildSign(s, 1, message, len);
}

}  // namespace

// The charset holds only until an operation sets the one named in its record.
QivoAdvanceSignClient::QivoAdvanceSignClient() : m_text("UTF-8") {}

SignRequestInfo QivoAdvanceSignClient::FillSignRequest(ConfigInfo* record)
{
    // Must come first, because the fill below is handed m_text for its conversions.
    m_text.SetCharset(record->m_strFileSystemCharset);
    return ServiceRequestFill::Sign(*record, m_text, ServiceRequestFill::Client::Advanced);
}

VerifyRequestInfo QivoAdvanceSignClient::FillVerifyRequest(ConfigInfo* record)
{
    m_text.SetCharset(record->m_strFileSystemCharset);
    return ServiceRequestFill::Verify(*record, m_text, ServiceRequestFill::Client::Advanced);
}

// Holds the server's message until Finish moves it to the record. Clearing first means that a null
// or empty message leaves no text of an earlier reply behind.
void QivoAdvanceSignClient::TakeServerText(const char* message)
{
    m_strServerError.clear();
    if (message && *message)
        m_text.Utf8ToLocal(message, m_strServerError);
}

int QivoAdvanceSignClient::Exchange(ConfigInfo* record, int requestCode, int buildCode, const MessageBuffer& message,
                                    int messageLen, bool withUri, bool verifyReply, SocketReply& reply)
{
    // Done even when the build failed, so that Finish stores a reply started for this request code
    // and not an untouched one.
    ServiceSender::StartReply(reply, requestCode, verifyReply);
    if (buildCode != QIVO_OK)
        return buildCode;
    SocketRequest request = ServiceSender::Request(*record, message, messageLen, withUri);
    return sendHttpInfo(record, request, reply);
}

// Common end of the operations: publishes reply, code and server text in the record. The file
// operations read their result bytes from mstResponse afterwards. The pending text is cleared so
// that it cannot show up under the next operation, and the code is passed through for the caller
// to return.
int QivoAdvanceSignClient::Finish(ConfigInfo* record, const SocketReply& reply, int code)
{
    record->mstResponse = reply;
    record->m_lErrCode = code;
    record->m_strErrorMsg = m_strServerError;
    m_strServerError.clear();
    return code;
}

// ---- Sending ----

int QivoAdvanceSignClient::sendHttpInfo(ConfigInfo* record, SocketRequest& request, SocketReply& reply)
{
    // One attempt runs even without a pool, because the count is tested after the first pass. With
    // 3 servers and m_iRetryTimes 2, failing pooled attempts make at most 3 x (1 + 2) = 9
    // exchanges. The deadline is taken once and shared, so further attempts do not extend the time
    // allowed.
    const int servers = record->m_pServerIPPool ? record->m_pServerIPPool->GetServerCount() : 0;
    const ULONGLONG deadline = ServiceSender::DeadlineOf(*record);
    int code = 0;
    int attempts = 0;
    do {
        code = SendAttempt(record, request, reply, deadline);
        ++attempts;
        if (code != QIVO_OK)
            ADV_LOGE("sendHttpInfo", "[sendHttpInfo] mlErrCode:0x%08X,stRequest.lDataSize:%ld\n",
                     static_cast<unsigned>(code), static_cast<long>(request.lDataSize));
    } while (code != QIVO_OK && attempts < servers && SocketIo::RemainingMs(deadline) > 0);
    return code;
}

// One attempt on a one-shot connection or on a leased one. The lease keeps the connection after a
// failure as well, so that the retry code can still use it; Settle gives it back later.
int QivoAdvanceSignClient::SendAttempt(ConfigInfo* record, SocketRequest& request, SocketReply& reply,
                                       ULONGLONG deadline)
{
    if (!record->m_bIsUsedNewTCP)
        return ServiceSender::OneShot(*record, request, reply, deadline);
    // Position 1 asks the pool for a connection by rotation. Other positions continue on the held
    // connection, or look for the last socket when none is held.
    const bool first = record->m_iBlockPosition == 1;
    int connectCode = 0;
    HPTCPPullAgent* agent = m_lease.Take(record->m_pServerIPPool, first, deadline, &connectCode);
    if (!agent) {
        if (first)
            ADV_LOGE("sendHttpInfo", "GetASockInMap cSocketNew is NULL lError:%d\r\n", QIVO_ERR_POOL_EMPTY);
        else
            ADV_LOGE("sendHttpInfo", "GetASockInMapBySocketID cSocketNew is NULL lError:%d\r\n",
                     QIVO_ERR_POOL_EMPTY);
        // Without a connection there is nothing to retry against, so the decision to try again
        // falls to the loop in sendHttpInfo.
        return QIVO_ERR_POOL_EMPTY;
    }
    m_iLastSocket = agent->GetSocket();
    const int code = agent->C2SCommunication(request, reply, deadline);
    if (code == QIVO_OK) {
        m_lease.Done();
        return code;
    }
    return mRetrySendHttpInfo(record, request, reply, agent, code, deadline);
}

// Repeats the request on further connections until one succeeds, the retry count is used up or the
// deadline passes. The result is the code of the last exchange made. Say m_iRetryTimes is 3, the
// first connection cannot be had, the second fails and the third succeeds: used holds two entries,
// the failed one is released here and the third goes to Settle as the winner.
int QivoAdvanceSignClient::mRetrySendHttpInfo(ConfigInfo* record, SocketRequest& request, SocketReply& reply,
                                              HPTCPPullAgent* failed, int failedCode, ULONGLONG deadline)
{
    ADV_LOGI("mRetrySendHttpInfo", "mRetrySendHttpInfo all m_iRetryTimes:%d\r\n", record->m_iRetryTimes);
    // Without any retry exchange the failed exchange's code stands.
    int code = failedCode;
    std::vector<HPTCPPullAgent*> used;
    HPTCPPullAgent* winner = nullptr;
    for (int i = 0; i < record->m_iRetryTimes && SocketIo::RemainingMs(deadline) > 0; ++i) {
        ADV_LOGI("mRetrySendHttpInfo", "cSocketNew->mServerIP:%s\r\n", failed->GetServerIp().c_str());
        HPTCPPullAgent* retry = record->m_pServerIPPool->GetRetrySock(failed, deadline);
        if (!retry) {
            ADV_LOGE("mRetrySendHttpInfo", "cSocketRetry:%x\r\n", 0u);
            // A connection that could not be had still uses up one of the retries.
            continue;
        }
        used.push_back(retry);
        code = retry->C2SCommunication(request, reply, deadline);
        ADV_LOGI("mRetrySendHttpInfo", "%p mRetrySendHttpInfo no %d Retry send oldFD:%d,newFD:%d,lError:%d\r\n",
                 static_cast<void*>(this), i + 1, failed->GetSocket(), retry->GetSocket(), code);
        if (code == QIVO_OK) {
            winner = retry;
            break;
        }
    }
    // Retry connections never join a pool; their release frees them.
    for (HPTCPPullAgent* agent : used) {
        if (agent != winner)
            agent->Release();
    }
    // Comes last because the failed connection is read inside the loop and this call releases it.
    // The winner was left out of the release loop above, so it is given back once, by the lease.
    m_lease.Settle(winner);
    return code;
}

// ---- Operations on data in memory ----

int QivoAdvanceSignClient::AttachSignGEx(const char* certRef, const char* digestAlg, const BYTE* data, int dataLen,
                                         BYTE* out, int* outLen, ConfigInfo* record)
{
    // Held to the end of the operation, since m_text, m_strServerError and m_lease are changed on
    // the way.
    CAttachCritical guard(m_lock);
    m_text.SetCharset(record->m_strFileSystemCharset);
    // Input errors return before Finish, so the record keeps the reply, code and message it had
    // before the call.
    if (!data || dataLen <= 0)
        return SVC_ERR_EMPTY_DATA;
    SignRequestInfo s = FillSignRequest(record);
    MessageBuffer message;
    int len = 0;
    const int built = BuildCertIdSign(s, 2, certRef ? ServiceRequestFill::Utf8(m_text, certRef) : std::string(),
                                      digestAlg, data, dataLen, message, &len);
    SocketReply reply;
    int code = Exchange(record, 2, built, message, len, false, false, reply);
    // Exchange hands a build error back unchanged, so after a failed build the parser is skipped
    // and Finish reports the build code.
    if (built == QIVO_OK && code == QIVO_OK)
        code = ParsingSignHTTPmessage(2, reply, out, outLen, record);
    return Finish(record, reply, code);
}

// Verifies a signed message that carries its own source, so only the signed bytes are sent. The
// parser fills out and outLen, and then the requested item is copied from the same reply.
int QivoAdvanceSignClient::VerifyAttachSignGEx(const char* digestAlg, const BYTE* signedData, int signedLen,
                                               BYTE* out, int* outLen, ConfigInfo* record, int item, BYTE* itemBuf,
                                               int* itemLen)
{
    CAttachCritical guard(m_lock);
    m_text.SetCharset(record->m_strFileSystemCharset);
    if (!signedData || signedLen <= 0) {
        ADV_LOGE("VerifyAttachSignGEx", "[VerifyAttachSignGEx] nDtchSignedDataLen:%d pszDtchSignedData:%s\n",
                 signedLen, Presence(signedData));
        return SVC_ERR_EMPTY_SIGNED;
    }
    VerifyRequestInfo v = FillVerifyRequest(record);
    CertIdFirstBlock(v, 2, digestAlg);
    v.pbSignData = signedData;
    v.lSignDataSize = signedLen;
    MessageBuffer message;
    int len = 0;
    const int built = ServiceRequestFill::BuildVerify(v, 1, message, &len);
    SocketReply reply;
    int code = Exchange(record, 2, built, message, len, false, true, reply);
    if (built == QIVO_OK && code == QIVO_OK)
        code = ParsingVerifyHTTPmessage(2, reply, out, outLen, record);
    // Comes after the parser, and only on success, because it reads the reply that the parser has
    // worked through.
    if (built == QIVO_OK && code == QIVO_OK)
        code = GetVerifyResultItem(record, reply, item, itemBuf, itemLen);
    return Finish(record, reply, code);
}

// Follows the same path as AttachSignGEx, but with request code 9 and with the URI flag set for
// the request.
int QivoAdvanceSignClient::P1SignGEx(const char* certRef, const char* digestAlg, const BYTE* data, int dataLen,
                                     BYTE* out, int* outLen, ConfigInfo* record)
{
    CAttachCritical guard(m_lock);
    m_text.SetCharset(record->m_strFileSystemCharset);
    if (!data || dataLen <= 0) {
        ADV_LOGE("P1SignGEx", "[P1SignGEx] lPlainDataSize:%d,lpbPlainData:%s\n", dataLen, Presence(data));
        return SVC_ERR_EMPTY_DATA;
    }
    SignRequestInfo s = FillSignRequest(record);
    MessageBuffer message;
    int len = 0;
    const int built = BuildCertIdSign(s, 9, certRef ? ServiceRequestFill::Utf8(m_text, certRef) : std::string(),
                                      digestAlg, data, dataLen, message, &len);
    if (built != QIVO_OK)
        ADV_LOGE("P1SignGEx", "[P1SignGEx] BuildRequest_Sign_1 mlErrCode:0x%08X\n", static_cast<unsigned>(built));
    SocketReply reply;
    int code = Exchange(record, 9, built, message, len, true, false, reply);
    if (built == QIVO_OK && code == QIVO_OK)
        code = ParsingSignHTTPmessage(9, reply, out, outLen, record);
    return Finish(record, reply, code);
}

// Verifies a signature given as text against source data in memory. Unlike its neighbours it calls
// the XML builder and parser directly, and the request code comes from the caller.
int QivoAdvanceSignClient::P1VerifySignG(const BYTE* srcData, int* srcLen, int requestCode, const char* signText,
                                         int* signLen, ConfigInfo* record, int item, BYTE* itemBuf, int* itemLen)
{
    CAttachCritical guard(m_lock);
    m_text.SetCharset(record->m_strFileSystemCharset);
    const int sourceLen = srcLen ? *srcLen : 0;
    if (!srcData || sourceLen <= 0) {
        ADV_LOGE("P1VerifySignG", "[P1VerifySignG] nOrgDataLen:%d pszOrgData:%s\n", sourceLen, Presence(srcData));
        return SVC_ERR_EMPTY_DATA;
    }
    if (!Given(signText)) {
        ADV_LOGE("P1VerifySignG", "[P1VerifySignG] strlen((char*)pszSignDataBuf)):%d,pszSignDataBuf:%s\n", 0,
                 Presence(signText));
        return SVC_ERR_EMPTY_SIGNED;
    }
    record->m_iRequestType = requestCode;
    VerifyRequestInfo v = FillVerifyRequest(record);
    v.iRequestType = requestCode;
    v.pbSignData = reinterpret_cast<const BYTE*>(signText);
    // Without signLen the text must be zero-terminated, because its length is then measured. A
    // given length is used as it stands.
    v.lSignDataSize = signLen ? *signLen : static_cast<int>(std::strlen(signText));
    v.pbData = srcData;
    v.lDataSize = sourceLen;
    v.strMessageBodyType = "first";
    CQivoSocketXML xml;
    MessageBuffer message;
    int len = 0;
    const int built = xml.BuildRequest_VerifySign_1(v, &len, message);
    if (built != QIVO_OK)
        ADV_LOGE("P1VerifySignG", "[P1VerifySignG] BuildRequest_VerifySign_1 mlErrCode:0x%08X\n",
                 static_cast<unsigned>(built));
    SocketReply reply;
    int code = Exchange(record, requestCode, built, message, len, false, true, reply);
    if (built == QIVO_OK && code == QIVO_OK) {
        char area[CQivoSocketXML::kMessageAreaSize] = {0};
        code = xml.AnalyzeResponse_VerifySign_1(reply.strMemoryBuffer, reply.strMemoryBufferLength, requestCode,
                                                record->m_ReplyFieldTable, &reply.iDataPos, &reply.iDataLen,
                                                reply.bParseExtraItem, area);
        // Taken before the code is tested, so the server's explanation reaches the record also
        // when the verification failed.
        TakeServerText(area);
        if (code == QIVO_OK)
            code = GetVerifyResultItem(record, reply, item, itemBuf, itemLen);
    }
    return Finish(record, reply, code);
}

// Signs one buffer, which may be a whole message or one block of a file. The file operations set
// the record's block position and m_llTransferSize beforehand and pass the token, since this
// method only forwards them.
int QivoAdvanceSignClient::generalSign(const char* certRef, const BYTE* data, int dataLen, int requestCode,
                                       BYTE* out, int* outLen, ConfigInfo* record, int /*ignored*/, BYTE rawResult,
                                       int token, const char* fileName, const char* sealId)
{
    CAttachCritical guard(m_lock);
    m_text.SetCharset(record->m_strFileSystemCharset);
    if (!data || dataLen <= 0)
        return SVC_ERR_EMPTY_DATA;
    record->m_iRequestType = requestCode;
    // A missing certificate reference leaves the record's m_strParam as it was, while the request
    // itself gets an empty parameter below.
    if (Given(certRef))
        record->m_strParam = certRef;
    record->m_bRawResult = rawResult != 0;
    SignRequestInfo s = FillSignRequest(record);
    s.iRequestType = requestCode;
    const std::string certUtf8 = certRef ? ServiceRequestFill::Utf8(m_text, certRef) : std::string();
    s.strParam = certUtf8;
    s.iToken = token;
    std::string converted;
    ServiceRequestFill::SignData(s, requestCode, data, dataLen, IsUtf8DataCode(requestCode), m_text, converted);
    if (In(requestCode, {51, 52, 84, 85, 86}))
        ServiceRequestFill::SealFields(s, sealId, fileName);
    if (requestCode == 8 || requestCode == 56)
        ServiceRequestFill::SymmKeyFields(s, *record, certRef, certUtf8);
    s.strEncCertInfo = ServiceRequestFill::Utf8(m_text, record->m_strEncCertInfo);
    // Stays 0 outside a file transfer, because EndTransfer resets the size.
    s.iTotalLength = Low32(m_llTransferSize);
    MessageBuffer message;
    int len = 0;
    const int built = ServiceRequestFill::BuildSign(s, record->m_iGFlag, message, &len);
    SocketReply reply;
    int code = Exchange(record, requestCode, built, message, len, true, false, reply);
    if (built == QIVO_OK && code == QIVO_OK)
        code = generalSignHTTPmessage(requestCode, reply, out, outLen, record);
    return Finish(record, reply, code);
}

// Verifies one buffer or one block. Which inputs are required, how the source is encoded and what
// param means all depend on the request code, so a new code has to be checked against each list
// below.
int QivoAdvanceSignClient::generalVerifySign(const char* param, BYTE* srcData, int* srcLen, int requestCode,
                                             const BYTE* signedData, ConfigInfo* record, int* signedLen,
                                             int /*ignored1*/, int /*ignored2*/, int token, int item, BYTE* itemBuf,
                                             int* itemLen)
{
    CAttachCritical guard(m_lock);
    m_text.SetCharset(record->m_strFileSystemCharset);
    const int sourceLen = srcLen ? *srcLen : 0;
    // For these codes the source is mandatory. For the others a null source or length passes and
    // the request simply carries no source.
    if (In(requestCode, {0, 1, 7, 9, 11, 43, 44, 45, 54, 123}) && (!srcData || sourceLen <= 0)) {
        ADV_LOGE("generalVerifySign", "[generalVerifySign] nOrgDataLen:%d pszOrgData:%s\n", sourceLen,
                 Presence(srcData));
        return SVC_ERR_EMPTY_DATA;
    }
    const int signLen = signedLen ? *signedLen : 0;
    // Code 47 is the one request that may go without signed bytes.
    if (requestCode != 47 && (!signedData || signLen <= 0)) {
        ADV_LOGE("generalVerifySign", "[generalVerifySign] strlen(pszSignDataBuf):%d pszSignDataBuf:%s\n", signLen,
                 Presence(signedData));
        return SVC_ERR_EMPTY_SIGNED;
    }
    record->m_iRequestType = requestCode;
    VerifyRequestInfo v = FillVerifyRequest(record);
    v.iRequestType = requestCode;
    v.pbSignData = signedData;
    v.lSignDataSize = signLen;
    v.iToken = token;
    // Declared outside the branches because pbData may point into it until the message is built.
    std::string converted;
    if (srcData) {
        // Codes outside the list above can arrive with a negative length; the clamp turns -1 into
        // an empty string instead of a huge unsigned size.
        const std::string source(reinterpret_cast<const char*>(srcData), static_cast<size_t>(std::max(sourceLen, 0)));
        // Tested before the shared list, since code 32 converts from ANSI and not from the
        // record's charset.
        if (requestCode == 32) {
            if (!QivoFileText::AnsiToUtf8(source, converted))
                return Finish(record, SocketReply(), QIVO_ERR_MEMORY);
            v.pbData = reinterpret_cast<const BYTE*>(converted.data());
            v.lDataSize = static_cast<int>(converted.size());
        } else if (IsUtf8DataCode(requestCode)) {
            m_text.LocalToUtf8(source, converted);
            v.pbData = reinterpret_cast<const BYTE*>(converted.data());
            v.lDataSize = static_cast<int>(converted.size());
        } else {
            v.pbData = srcData;
            v.lDataSize = sourceLen;
        }
    }
    // These codes send a key instead of source data. Key bytes go out unconverted, while a textual
    // key, from param or else from the record, is converted to UTF-8.
    if (In(requestCode, {8, 39, 56})) {
        if (record->m_bKeyBytes) {
            record->m_strSymmKey = record->m_strKeyBytes;
            v.strKeyInfo = record->m_strKeyBytes;
        } else {
            record->m_strSymmKey = Given(param) ? std::string(param) : record->m_strSymmKeyInfo;
            v.strKeyInfo = ServiceRequestFill::Utf8(m_text, record->m_strSymmKey);
        }
        // Drops the source set above, so it is not sent along with the key.
        v.pbData = nullptr;
        v.lDataSize = 0;
    }
    // Here param names the PDF and the certificate comes from the record; for code 59 param is
    // itself the certificate information.
    if (requestCode == 49) {
        v.strCertMode = "certId";
        v.strCertInfo = ServiceRequestFill::Utf8(m_text, record->m_strSignCertAlias);
        v.strMac = record->m_strMac;
        v.strPdfName = param ? ServiceRequestFill::Utf8(m_text, param) : std::string();
    } else if (requestCode == 59) {
        v.strCertInfo = param ? ServiceRequestFill::Utf8(m_text, param) : std::string();
    }
    v.iTotalLength = Low32(m_llTransferSize);
    MessageBuffer message;
    int len = 0;
    const int built = ServiceRequestFill::BuildVerify(v, record->m_iGFlag, message, &len);
    SocketReply reply;
    int code = Exchange(record, requestCode, built, message, len, false, true, reply);
    // The source buffer and its length pointer double as the parser's output, so the caller must
    // expect both to be overwritten.
    if (built == QIVO_OK && code == QIVO_OK)
        code = generalVerifyHTTPmessage(requestCode, reply, srcData, srcLen, record);
    if (built == QIVO_OK && code == QIVO_OK)
        code = GetVerifyResultItem(record, reply, item, itemBuf, itemLen);
    return Finish(record, reply, code);
}
