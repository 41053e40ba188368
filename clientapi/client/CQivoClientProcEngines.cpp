// The request engines of the client object: the sign and verify engines and their pooled twins.
#include "clientapi/client/CQivoClientProc.h"

#include <cstring>

#include "clientapi/client/ClientLog.h"
#include "clientapi/client/EngineCodes.h"
#include "clientapi/client/EngineMessage.h"
#include "clientapi/client/EngineRecordFill.h"
#include "clientapi/client/EngineReply.h"
#include "clientapi/client/EngineSend.h"
#include "clientapi/codec/AttachCritical.h"
#include "clientapi/codec/messages/CQivoSocketXML.h"
#include "clientapi/records/QivoResultCodes.h"
#include "clientapi/transport/CQivoSocket.h"
#include "clientapi/transport/HPTCPPullAgent.h"
#include "clientapi/transport/QivoServerIPPool.h"
#include "clientapi/transport/QivoSocketPool.h"
#include "clientapi/transport/TransportCodes.h"

namespace {

using enginecodes::In;
using enginesend::Repeat;

// RunVerify reports this when the caller's digest and the one in the reply differ in length or in
// bytes.
const int kDigestMismatch = 0x10702005;

}  // namespace

// ---- Shared steps of the engines ----

QivoServerIPPool* CQivoClientProc::EngineRegistry()
{
    // The registry is fetched on first use and the pointer kept, so later sends of this object
    // reuse it.
    if (!m_pServerIPPool)
        m_pServerIPPool = QivoServerIPPool::GetInstance();
    return m_pServerIPPool;
}

// Built anew for each send, so a changed setting takes effect with the next request and never in
// the middle of one.
enginesend::SocketSettings CQivoClientProc::EngineSocketSettings(bool tls)
{
    enginesend::SocketSettings s;
    s.tls = tls;
    s.isLog = m_iIsLog;
    s.logPath = m_strLogPath.c_str();
    s.logSize = m_iLogSize;
    s.keepTime = m_iKeepTime;
    s.keepInterval = m_iKeepInterval;
    s.keepCount = m_iKeepCount;
    s.timeOut = m_iTimeOut;
    s.usedSocketPool = m_bIsUsedSocketPool ? 1 : 0;
    return s;
}

// Both routes leave the reply in mstResponse, but they take separate repeat rules: RunSign allows
// repeats on either route, while RunVerify passes Never for the registry and allows them only on a
// one-shot socket.
int CQivoClientProc::EngineSendOnce(const SocketRequest& request, Repeat registryRule, Repeat oneShotRule)
{
    if (m_bIsUsedNewTCP)
        return enginesend::OverRegistry(EngineRegistry(), request, mstResponse, registryRule, m_iRetryTimes);
    return enginesend::OneShot(EngineSocketSettings(m_bIsHttps), request, mstResponse, oneShotRule, m_iRetryTimes);
}

void CQivoClientProc::StoreServerMessage(const char* message)
{
    // GetErrorMessageEx reads and clears m_strErrorMsg under this same lock, so it cannot meet a
    // half-written text.
    CAttachCritical guard(m_resultLock);
    ConvertPathToLocal(message, m_strErrorMsg);
}

// ---- Pooled sockets ----

int CQivoClientProc::TakePooledSocket(CQivoSocket* lent, CQivoSocket** taken)
{
    *taken = nullptr;
    // Without the pool the caller's own socket is used, and the null test further down covers it
    // too.
    if (!m_bIsUsedSocketPool) {
        *taken = lent;
    } else {
        if (!m_pSocketPool)
            m_pSocketPool = QivoSocketPool::GetInstance();
        // Position 1 starts a transfer and takes a socket from the pool. Any other position looks
        // up the socket whose handle the previous chunk left in m_hPooledSocket, so one transfer
        // stays on one socket.
        if (m_iBlockPosition == 1) {
            // The pool's new sockets follow this object's https switch.
            m_pSocketPool->SetTls(m_bIsHttps);
            int code = 0;
            *taken = m_pSocketPool->GetASockInMap(&code);
            // Null with a zero code is not handled here; it falls through and is reported as
            // QIVO_ERR_POOL_EMPTY.
            if (!*taken && code != 0)
                return Fail(code);
        } else {
            *taken = m_pSocketPool->FindSock(m_hPooledSocket);
        }
    }
    if (!*taken)
        return Fail(QIVO_ERR_POOL_EMPTY);
    (*taken)->m_iInUse = 1;
    (*taken)->m_iTimingOn = m_iIsLog;
    (*taken)->m_strLogPath = m_strLogPath;
    (*taken)->m_iLogSize = m_iLogSize;
    // The handle must be stored before the request is filled, because the pooled sign and verify
    // calls put it into args.value.
    m_hPooledSocket = (*taken)->GetKeepAliveSocket();
    return QIVO_OK;
}

// Sends one chunk over the pooled socket itself or, with m_bIsUsedNewTCP, over a registry
// connection. In the second case the pooled socket carries no data, and m_hRegistrySocket links
// the chunks instead.
int CQivoClientProc::PooledSend(CQivoSocket& socket, const SocketRequest& request, bool keepsSocket)
{
    if (!m_bIsUsedNewTCP) {
        const int code = enginesend::KeepAlive(socket, EngineSocketSettings(m_bIsHttps), request, mstResponse);
        // The handle is read again after the send, so the next chunk's lookup uses the one the
        // socket has now.
        m_hPooledSocket = socket.GetKeepAliveSocket();
        return code;
    }
    // Every chunk of one transfer goes over the first chunk's registry connection.
    QivoServerIPPool* registry = EngineRegistry();
    HPTCPPullAgent* agent = nullptr;
    int code = 0;
    // A negative m_hRegistrySocket means no connection is being held, so a later chunk also takes
    // a fresh one in that case.
    if (m_iBlockPosition == 1 || m_hRegistrySocket < 0)
        agent = registry->GetASockInMap(&code);
    else
        agent = registry->GetASockInMapBySocketID(m_hRegistrySocket);
    if (!agent)
        return QIVO_ERR_POOL_EMPTY;
    bool first = true;
    code = enginesend::WithRepeats(Repeat::AfterConnectOrRecv, m_iRetryTimes, [&]() {
        // The first attempt uses the agent as obtained; before each repeat checkSocketInMap
        // supplies the agent to go on with. The lambda captures agent by reference, so GetSocket
        // and Release below act on that latest one.
        if (!first)
            agent = registry->checkSocketInMap(agent, 0);
        first = false;
        return agent->C2SCommunication(request, mstResponse);
    });
    // A connection is held only for codes that keep it, after success, and before the last chunk.
    // With positions 1, 2, 3 the handle is stored after 1 and 2 and set to -1 after 3; a failure
    // also sets it to -1.
    const bool holds = keepsSocket && code == 0 && m_iBlockPosition != 3;
    // The handle is read before Release, while this call still holds the agent.
    m_hRegistrySocket = holds ? agent->GetSocket() : -1;
    agent->Release();
    return code;
}

void CQivoClientProc::GiveBackPooledSocket(CQivoSocket* socket, int code, bool keepsSocket)
{
    // This is the same condition as in PooledSend, so the pooled socket and the registry
    // connection are kept or let go together.
    const bool holds = keepsSocket && code == 0 && m_iBlockPosition != 3;
    // These codes take the socket out of the pool whatever the holding rule says, and the handle
    // is forgotten so that no later chunk looks for it.
    if (m_bIsUsedSocketPool && In(code, enginecodes::SocketDropCodes())) {
        m_pSocketPool->DeleteSock(socket);
        m_hPooledSocket = -1;
        socket->m_iInUse = 0;   // frees the dropped socket
        return;
    }
    // A held socket keeps m_iInUse at 1 between chunks, until the last chunk or a failure clears
    // it.
    if (!holds)
        socket->m_iInUse = 0;
}

// ---- Sign side ----

int CQivoClientProc::RequestNeedsData(int code)
{
    // Gives 0 for codes that may be sent without data; both sign calls then skip their null and
    // length test.
    return In(code, enginecodes::NoDataCodes()) ? 0 : 1;
}

int CQivoClientProc::SignRequest(const char* cert, const char* data, int dataLen, int code, char* out, int* outLen,
                                 int /*ignored*/, unsigned char rawResult, int token, const char* docName,
                                 const char* sealId)
{
    // Null data or a length of zero or less ends the call with 3009 before anything is sent,
    // unless the code is one that needs no data.
    if ((!data || dataLen <= 0) && RequestNeedsData(code))
        return Fail(3009);
    m_lErrCode = 0;
    enginefill::SignArgs args;
    args.alias = cert;
    args.data = data;
    args.len = dataLen;
    args.code = code;
    args.value = token;
    args.textA = docName;
    args.textB = sealId;
    return RunSign(args, nullptr, out, outLen, rawResult != 0);
}

int CQivoClientProc::SignRequestPooled(const char* cert, const char* data, int dataLen, int code, char* out,
                                       int* outLen, int /*ignored*/, unsigned char rawResult, CQivoSocket* connection,
                                       const char* fileName, int /*token*/)
{
    // The data is tested before a socket is taken, so this early return has nothing to give back.
    if ((!data || dataLen <= 0) && RequestNeedsData(code))
        return Fail(3009);
    CQivoSocket* socket = nullptr;
    if (TakePooledSocket(connection, &socket) != QIVO_OK)
        return m_lErrCode;
    m_lErrCode = 0;
    enginefill::SignArgs args;
    args.alias = cert;
    args.data = data;
    args.len = dataLen;
    args.code = code;
    // This is the handle TakePooledSocket has just stored, so the arguments can be filled only
    // after that call.
    args.value = m_hPooledSocket;
    args.textA = fileName;
    args.pooled = true;
    const int result = RunSign(args, socket, out, outLen, rawResult != 0);
    // RunSign reports its failures through the returned code, so the socket is given back after a
    // failed request as well as after a good one.
    GiveBackPooledSocket(socket, result, In(code, enginecodes::PooledSign().keepSocket));
    return result;
}

// Runs one sign request from start to end: fill the record, build the message, send, locate the
// result in the reply, decode it where the code asks for it, and copy it out. A null pooled
// selects the plain route. The result also stays in mstResponse, where the file engines pick it
// up.
int CQivoClientProc::RunSign(const enginefill::SignArgs& args, CQivoSocket* pooled, char* out, int* outLen,
                             bool keepEncoded)
{
    const int code = args.code;
    SignRequestInfo record;
    // Declared at this level so that whatever FillSign keeps in it lasts until the request has
    // been sent.
    std::string dataStore;
    if (enginefill::FillSign(*this, args, record, dataStore) != QIVO_OK)
        return Fail(QIVO_ERR_MEMORY);

    MessageBuffer message;
    SocketRequest request;
    int rc = enginemessage::Prepare(m_iGFlag, record, m_strServerUri, m_iTimeOut, false, mstResponse, message, request);
    if (rc != QIVO_OK)
        return Fail(rc);
    if (pooled)
        rc = PooledSend(*pooled, request, In(code, enginecodes::PooledSign().keepSocket));
    else
        rc = EngineSendOnce(request, Repeat::AfterConnectOrRecv, Repeat::AnyFailure);
    // This comes before parsing because the parser returns positions in the buffer, and they must
    // refer to the text as it stands after this step.
    if (m_iGFlag == 0 && (pooled || m_iIsEnter == 1))
        enginereply::RebreakSignature(mstResponse);
    // Code 42 does not end the call: the reply is still parsed, and 42 stays in m_lErrCode unless
    // a later step replaces it.
    if (rc != QIVO_OK && rc != 42) {
        if (!pooled)
            CLIENT_LOG("CQivoClientProc::SignRequest", "%x=m_lErrCode:%d\r\n",
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), rc);
        return Fail(rc);
    }
    m_lErrCode = rc;

    ResultLocator loc;
    // A reply to code 34 is parsed as type 24; the decoding choices below still test the original
    // code.
    loc.iRequestType = code == 34 ? 24 : code;
    rc = ParseSignReply(loc);
    if (rc != QIVO_OK)
        return Fail(rc);
    // The located range moves into mstResponse, where the steps below shorten it as they decode.
    mstResponse.iDataPos = loc.iDataPos;
    mstResponse.iDataLen = loc.iDataLen;
    mstResponse.iPartPos = loc.iPartPos;
    mstResponse.iPartLen = loc.iPartLen;

    // For codes 27 and 30 the alias works as a switch: "1" asks for the decoded result, and
    // anything else leaves it as received.
    const bool asked = args.alias && std::strcmp(args.alias, "1") == 0;
    const bool decode = In(code, enginecodes::SignDecoded()) || ((code == 27 || code == 30) && asked);
    // An empty result is not an error in itself: the length becomes 0 and the code so far, 0 or
    // 42, is returned.
    if (mstResponse.iDataLen == 0) {
        if (outLen)
            *outLen = 0;
        return m_lErrCode;
    }
    if (decode && enginereply::DecodeInPlace(mstResponse, mstResponse.iDataPos, &mstResponse.iDataLen) != QIVO_OK)
        return Fail(QIVO_ERR_BASE64_DECODE);
    // For code 22 the return value comes from the content of the result, so this has to follow the
    // decoding step above.
    if (code == 22)
        m_lErrCode = enginereply::ValidationResult(mstResponse.Result());
    // A nonzero rawResult arrives here as keepEncoded and leaves the result of code 34 encoded.
    if (code == 34 && !keepEncoded &&
        enginereply::DecodeInPlace(mstResponse, mstResponse.iDataPos, &mstResponse.iDataLen) != QIVO_OK)
        return Fail(QIVO_ERR_BASE64_DECODE);
    // RangeFits must come first, since substr throws when the start lies beyond the end of the
    // buffer.
    if (code == 5 && mstResponse.RangeFits(mstResponse.iPartPos, mstResponse.iPartLen))
        m_strReplyPart = mstResponse.strMemoryBuffer.substr(static_cast<size_t>(mstResponse.iPartPos),
                                                             static_cast<size_t>(mstResponse.iPartLen));
    // A pooled call fills out only when the code is zero, so after 42 the caller's buffer stays
    // untouched. A plain call copies either way.
    if (outLen && (!pooled || m_lErrCode == 0))
        m_lErrCode = GetDataEx(out, outLen);
    return m_lErrCode;
}

int CQivoClientProc::ParseSignReply(ResultLocator& loc)
{
    CQivoSocketXML xml;
    const char* reply = mstResponse.strMemoryBuffer.c_str();
    const int length = mstResponse.strMemoryBufferLength;
    if (m_iGFlag != 1)
        return xml.AnalyzeResponse_Sign(reply, length, loc, m_ReplyFieldTable);
    char message[CQivoSocketXML::kMessageAreaSize] = {};
    const int rc = xml.AnalyzeResponse_Sign_1(reply, length, loc, m_ReplyFieldTable, message);
    // The message is stored before rc is returned, so the server's text can be fetched for a
    // failed reply too. Only replies parsed with m_iGFlag at 1 bring one.
    StoreServerMessage(message);
    return rc;
}

// ---- Verify side ----

int CQivoClientProc::VerifyRequest(const char* key, char* data, int* dataLen, int code, const char* signData,
                                   int signLen, int /*flag1*/, int /*flag2*/, int token, void* /*ignored*/)
{
    m_lErrCode = 0;
    enginefill::VerifyArgs args;
    args.alias = key;
    // The same buffer is input and output: its text goes into the request, and for the copy-out
    // codes RunVerify writes the result back into it and updates dataLen.
    args.text = data;
    args.len = dataLen;
    args.code = code;
    args.signData = signData;
    args.signLen = signLen;
    args.value = token;
    return RunVerify(args, nullptr, data, dataLen);
}

int CQivoClientProc::VerifyRequestPooled(const char* key, char* data, int* dataLen, int code, const char* signData,
                                         int signLen, int /*flag1*/, int /*flag2*/, CQivoSocket* connection,
                                         int /*token*/, void* extraText)
{
    CQivoSocket* socket = nullptr;
    if (TakePooledSocket(connection, &socket) != QIVO_OK)
        return m_lErrCode;
    m_lErrCode = 0;
    enginefill::VerifyArgs args;
    args.alias = key;
    args.text = data;
    args.len = dataLen;
    args.code = code;
    args.signData = signData;
    args.signLen = signLen;
    // As on the sign side, the handle is valid here only because TakePooledSocket has already run.
    args.value = m_hPooledSocket;
    args.extraText = static_cast<const char*>(extraText);
    args.pooled = true;
    const int result = RunVerify(args, socket, data, dataLen);
    GiveBackPooledSocket(socket, result, In(code, enginecodes::PooledVerify().keepSocket));
    return result;
}

// The verify counterpart of RunSign. After sending and parsing it decodes up to three ranges of
// the reply, then either compares a digest or copies the result out. Decoding is confined to
// m_iGFlag 0.
int CQivoClientProc::RunVerify(const enginefill::VerifyArgs& args, CQivoSocket* pooled, char* text, int* len)
{
    const int code = args.code;
    // The two routes have their own tables, so a code may be decoded, compared or kept on its
    // socket in one of them and not in the other.
    const enginecodes::VerifyTable& table = pooled ? enginecodes::PooledVerify() : enginecodes::PlainVerify();
    VerifyRequestInfo record;
    std::string dataStore;
    if (enginefill::FillVerify(*this, args, record, dataStore) != QIVO_OK)
        return Fail(QIVO_ERR_MEMORY);

    MessageBuffer message;
    SocketRequest request;
    int rc = enginemessage::Prepare(m_iGFlag, record, m_strServerUri, m_iTimeOut, true, mstResponse, message, request);
    if (rc != QIVO_OK)
        return Fail(rc);
    if (pooled)
        rc = PooledSend(*pooled, request, In(code, table.keepSocket));
    else
        rc = EngineSendOnce(request, Repeat::Never, Repeat::AfterConnectOrRecv);
    // There is no exception for 42 here, unlike in RunSign.
    if (rc != QIVO_OK)
        return Fail(rc);

    int pos = 0, size = 0;
    rc = ParseVerifyReply(code, &pos, &size);
    if (rc != QIVO_OK)
        return Fail(rc);
    const bool copyOut = In(code, enginecodes::VerifyCopyOut());
    mstResponse.iDataPos = pos;
    mstResponse.iDataLen = size;
    if ((copyOut || In(code, table.resultGroup)) && m_iGFlag == 0 &&
        enginereply::DecodeInPlace(mstResponse, pos, &mstResponse.iDataLen) != QIVO_OK)
        return Fail(QIVO_ERR_BASE64_DECODE);
    // For these codes the result is pair 13 of the field table, which replaces the range set
    // above. Code 7 decodes it, while code 50 leaves it as received.
    if ((code == 7 || code == 50) && m_iGFlag == 0) {
        mstResponse.iDataPos = m_ReplyFieldTable.PairOffset(13);
        mstResponse.iDataLen = m_ReplyFieldTable.PairLength(13);
        if (code == 7 && mstResponse.iDataLen > 0 &&
            enginereply::DecodeInPlace(mstResponse, mstResponse.iDataPos, &mstResponse.iDataLen) != QIVO_OK)
            return Fail(QIVO_ERR_BASE64_DECODE);
    }
    // The length is passed by address into the table, so later readers of pair 14 get the decoded
    // length.
    if (m_iGFlag == 0 && mstResponse.bParseExtraItem && m_ReplyFieldTable.PairLength(14) > 0 &&
        enginereply::DecodeInPlace(mstResponse, m_ReplyFieldTable.PairOffset(14),
                                   &m_ReplyFieldTable.PairLength(14)) != QIVO_OK)
        return Fail(QIVO_ERR_BASE64_DECODE);
    // Here the caller's text is the expected digest and not an output buffer, so the call ends
    // without copying anything. Lengths are compared first, which keeps memcmp inside both
    // buffers: a 20-byte text against a 32-byte digest is a mismatch at once.
    if (m_iGFlag == 0 && In(code, table.digestCompare)) {
        const std::string digest = mstResponse.Result();
        const bool same = text && len && *len == static_cast<int>(digest.size()) &&
                          std::memcmp(text, digest.data(), digest.size()) == 0;
        return Fail(same ? QIVO_OK : kDigestMismatch);
    }
    // For other codes the caller's buffer is left alone, and the result can be taken from
    // mstResponse.
    if (copyOut && len)
        m_lErrCode = GetDataEx(text, len);
    return m_lErrCode;
}

int CQivoClientProc::ParseVerifyReply(int code, int* pos, int* size)
{
    CQivoSocketXML xml;
    const int length = mstResponse.strMemoryBufferLength;
    if (m_iGFlag != 1)
        return xml.AnalyzeResponse_VerifySign(mstResponse.strMemoryBuffer.c_str(), length, code, m_ReplyFieldTable,
                                              pos, size, mstResponse.bParseExtraItem);
    char message[CQivoSocketXML::kMessageAreaSize] = {};
    const int rc = xml.AnalyzeResponse_VerifySign_1(mstResponse.strMemoryBuffer, length, code, m_ReplyFieldTable, pos,
                                                    size, mstResponse.bParseExtraItem, message);
    // Stored whatever rc is, so that a failed verification can still be explained by the server's
    // own text.
    StoreServerMessage(message);
    return rc;
}
