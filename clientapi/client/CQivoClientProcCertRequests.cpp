// Certificate-request engines of the client object: business-type requests for new, updated,
// extended and deleted certificates.
#include "clientapi/client/CQivoClientProc.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "clientapi/client/EngineMessage.h"
#include "clientapi/client/EngineRecordFill.h"
#include "clientapi/client/EngineReply.h"
#include "clientapi/client/EngineSend.h"
#include "clientapi/codec/messages/CQivoSocketXML.h"
#include "clientapi/codec/messages/MessageText.h"
#include "clientapi/records/QivoResultCodes.h"
#include "clientapi/transport/CQivoSocket.h"

namespace {

// The leading CRLF ties the match to the start of a header line. The name is in capitals because
// it is searched for in an upper-cased copy of the reply.
const char kP10Header[] = "\r\nP10INFOBASE64: ";

// Where the certificate header's value lies in the reply; the name matches in any case.
void LocateP10Value(const CQivoSocketXML& xml, SocketReply& reply)
{
    // A negative length counts as 0, and substr stops at the end of the buffer if the stored
    // length is larger. Offsets found in this copy are applied to the original reply, so
    // upper-casing must not change the text's length.
    const std::string upper = MessageText::Upper(reply.strMemoryBuffer.substr(
        0, static_cast<size_t>(std::max(0, reply.strMemoryBufferLength))));
    int pos = -1, len = 0;
    xml.FindHeaderValue(upper.c_str(), kP10Header, "\r\n", &pos, &len, static_cast<int>(upper.size()));
    // A missing header gives position 0 and length 0, so callers must test the length, not the
    // position.
    reply.iDataPos = pos < 0 ? 0 : pos;
    reply.iDataLen = pos < 0 ? 0 : len;
}

}  // namespace

// Opens a socket for this one call, lets SendCertRequest do the exchange and leaves the result in
// mstResponse. Success and failure both return through Fail.
int CQivoClientProc::CertP10Request(const char* alias, const char* certAlg, const char* subject, const char* keyAlg,
                                    int keyLength, int code)
{
    m_lErrCode = 0;
    std::unique_ptr<CQivoSocket> socket(new CQivoSocket(m_bIsHttps));
    const enginesend::SocketSettings settings = EngineSocketSettings(m_bIsHttps);
    int rc = socket->ConnectServer(m_strServerIP.c_str(),
                                   static_cast<unsigned short>(std::atoi(m_strServerPort.c_str())),
                                   settings.keepTime, settings.keepInterval, settings.keepCount, settings.timeOut,
                                   settings.usedSocketPool);
    if (rc == QIVO_OK) {
        m_iBlockPosition = 1;
        // Set before SendCertRequest, which copies this handle into the record arguments.
        m_hPooledSocket = socket->GetKeepAliveSocket();
        socket->m_iInUse = 1;
        socket->m_iTimingOn = m_iIsLog;
        socket->m_strLogPath = m_strLogPath;
        socket->m_iLogSize = m_iLogSize;
        rc = SendCertRequest(*socket, alias, certAlg, subject, keyAlg, keyLength, code);
        socket->m_iInUse = 0;
    }
    // The socket goes with the call, and the remembered handle with it.
    socket.reset();
    m_hPooledSocket = -1;
    return Fail(rc);
}

// Returns plain result codes and leaves Fail to CertP10Request, which still has the socket to
// release.
int CQivoClientProc::SendCertRequest(CQivoSocket& socket, const char* alias, const char* certAlg,
                                     const char* subject, const char* keyAlg, int keyLength, int code)
{
    SignRequestInfo record;
    MessageBuffer message;
    SocketRequest request;
    enginefill::SignArgs args;
    args.alias = alias;
    args.code = code;
    args.value = m_hPooledSocket;
    std::string unused;
    // The certificate fields are assigned after this call, so the caller's values replace whatever
    // it filled in.
    enginefill::FillSign(*this, args, record, unused);
    // A null certAlg empties the field, while a null subject or keyAlg keeps the value already in
    // the record.
    record.strCertAlg = certAlg ? certAlg : "";
    if (subject)
        record.strSubject = subject;
    if (keyAlg)
        record.strAlgorithm = keyAlg;
    record.iUpdateKeyLength = keyLength;
    int rc = enginemessage::Prepare(m_iGFlag, record, m_strServerUri, m_iTimeOut, false, mstResponse, message, request);
    if (rc != QIVO_OK)
        return rc;
    rc = enginesend::KeepAlive(socket, EngineSocketSettings(m_bIsHttps), request, mstResponse);
    // Code 42 does not end the call: the reply is still analysed, and that analysis decides the
    // result.
    if (rc != QIVO_OK && rc != 42)
        return rc;
    CQivoSocketXML xml;
    ResultLocator loc;
    loc.iRequestType = code;
    char text[CQivoSocketXML::kMessageAreaSize] = {};
    rc = xml.AnalyzeResponse_Sign_1(mstResponse.strMemoryBuffer.c_str(), mstResponse.strMemoryBufferLength, loc,
                                    m_ReplyFieldTable, text);
    // Stored before rc is tested, so the server's message is kept for failed requests too.
    StoreServerMessage(text);
    if (rc != QIVO_OK)
        return rc;
    mstResponse.iDataPos = loc.iDataPos;
    mstResponse.iDataLen = loc.iDataLen;
    // For these two codes the header value replaces the position found by the analysis, even when
    // the header is absent and both numbers become 0.
    if (code == 91 || code == 92)
        LocateP10Value(xml, mstResponse);
    return QIVO_OK;
}

// Leaves the decoded request in mstResponse and, if out is given, also hands over a new buffer
// that the caller releases with free().
int CQivoClientProc::Qivo_applayCertP10GEx(const char* alias, const char* keyAlg, int keyLength, char** out,
                                           int* outLen)
{
    const int code = 89;
    m_lErrCode = 0;
    enginefill::SignArgs args;
    args.alias = alias;
    args.code = code;
    SignRequestInfo record;
    std::string unused;
    enginefill::FillSign(*this, args, record, unused);
    // The record borrows the caller's string, with lDataSize left at 0, so keyAlg must stay valid
    // while the message is prepared.
    record.pbData = reinterpret_cast<const BYTE*>(keyAlg);
    record.lDataSize = 0;
    record.iKeyLength = keyLength;
    record.strMac.clear();
    MessageBuffer message;
    SocketRequest request;
    int rc = enginemessage::Prepare(m_iGFlag, record, m_strServerUri, m_iTimeOut, false, mstResponse, message, request);
    if (rc != QIVO_OK)
        return Fail(rc);
    rc = EngineSendOnce(request, enginesend::Repeat::AfterConnectOrRecv, enginesend::Repeat::AfterConnectOrRecv);
    if (rc != QIVO_OK && rc != 42)
        return Fail(rc);
    // Clears anything the send left behind, since the last line returns this field as the result.
    m_lErrCode = 0;
    ResultLocator loc;
    loc.iRequestType = code;
    rc = ParseSignReply(loc);
    if (rc != QIVO_OK)
        return Fail(rc);
    LocateP10Value(CQivoSocketXML(), mstResponse);
    // A reply without the header value ends without an error, and out and outLen are not written.
    if (mstResponse.iDataLen == 0)
        return Fail(QIVO_OK);
    // The length is passed by address because decoded data is shorter than its Base64 text.
    if (enginereply::DecodeInPlace(mstResponse, mstResponse.iDataPos, &mstResponse.iDataLen) != QIVO_OK)
        return Fail(QIVO_ERR_BASE64_DECODE);
    if (out)
        return Fail(CopyResultToNewBuffer(out, outLen));
    return m_lErrCode;
}

// Asks GetDataEx for the size with a null buffer, then calls it again to fetch the bytes. Any
// failure gives 1, with out untouched.
int CQivoClientProc::CopyResultToNewBuffer(char** out, int* outLen)
{
    int size = 0;
    if (GetDataEx(nullptr, &size) != QIVO_OK)
        return 1;
    if (size < 1)
        return QIVO_OK;
    // One zeroed byte beyond the data ends a text result: 10 bytes of data take 11.
    char* buffer = static_cast<char*>(std::calloc(static_cast<size_t>(size) + 1, 1));
    if (!buffer)
        return 1;
    if (GetDataEx(buffer, &size) != QIVO_OK) {
        std::free(buffer);
        return 1;
    }
    *out = buffer;
    if (outLen)
        *outLen = size;
    return QIVO_OK;
}
