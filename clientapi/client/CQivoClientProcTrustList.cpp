// Trust-list and server-side key requests of the client object: service-identifier requests
// whatever the G flag says, sent on a registry connection or a one-shot socket.
#include "clientapi/client/CQivoClientProc.h"

#include <cstring>
#include <vector>

#include "clientapi/client/EngineMessage.h"
#include "clientapi/client/EngineReply.h"
#include "clientapi/client/EngineSend.h"
#include "clientapi/codec/Base64.h"
#include "clientapi/codec/fileutil/QivoFileText.h"
#include "clientapi/codec/messages/CQivoSocketXML.h"
#include "clientapi/records/QivoResultCodes.h"

namespace {

// Passed to StartReply to set up mstResponse for the request; which message is sent depends on the
// build function given to RunTrustRequest.
const int kUploadCode = 35;
const int kDownloadCode = 36;
const int kQueryCode = 37;
const int kDeleteCode = 38;
const int kEncryptCode = 25;
const int kDecryptCode = 26;

// Base64 text of bytes with the given encoder flags; false when it cannot be made.
bool Base64Text(const BYTE* bytes, int count, int flags, std::string& out)
{
    // The computed capacity sizes the buffer, with one extra byte. The encoder gets capacity by
    // address, and the text is taken with the length it holds afterwards; out is untouched on
    // failure. Four input bytes, for instance, give eight characters.
    int capacity = Base64EncodedLength(count, flags);
    std::vector<char> text(static_cast<size_t>(capacity) + 1, '\0');
    if (!Base64EncodeBuffer(bytes, count, text.data(), &capacity, flags, 1))
        return false;
    out.assign(text.data(), static_cast<size_t>(capacity));
    return true;
}

}  // namespace

// Builds, sends and parses one trust-list or key request; parse gets the reply text and its length.
template <typename Build, typename Parse>
static int RunTrustRequest(CQivoClientProc& proc, int requestCode, Build build, Parse parse)
{
    // The same xml object serves build and parse, and the first failing step ends the request with
    // its code.
    CQivoSocketXML xml;
    MessageBuffer message;
    int rc = build(xml, message);
    if (rc != QIVO_OK)
        return rc;
    // Done after the build, so a failed build leaves the previous reply alone, and before the
    // send, so the reply is prepared for this request.
    enginemessage::StartReply(proc.mstResponse, requestCode, false);
    rc = proc.SendTrustRequest(message);
    if (rc != QIVO_OK)
        return rc;
    // The text passed is the reply buffer itself, so positions that parse stores in a
    // ResultLocator are offsets into mstResponse.strMemoryBuffer.
    return parse(xml, proc.mstResponse.strMemoryBuffer.c_str(), proc.mstResponse.strMemoryBufferLength);
}

// Server address and time-out come from the object's members, so they have to be set before any
// request of this file is made.
int CQivoClientProc::SendTrustRequest(const MessageBuffer& message)
{
    const SocketRequest request = enginemessage::Request(m_strServerUri, m_strServerIP, m_strServerPort, m_iTimeOut,
                                                         message, static_cast<int>(message.Length()));
    return EngineSendOnce(request, enginesend::Repeat::AfterConnectOrRecv, enginesend::Repeat::AfterConnectOrRecv);
}

// Reads the file, turns it into Base64 and sends it under the given name. Nothing is sent when
// reading or encoding fails.
int CQivoClientProc::P7BCertUpload(const char* name, const char* path)
{
    if (!name || !path)
        return Fail(3009);
    m_lErrCode = 0;
    std::string filePath;
    ConvertPathToFileSystemCharset(path, filePath);
    std::vector<BYTE> content;
    long long size = 0;
    int rc = QivoFileText(m_strFileSystemCharset).ReadFileBlock(filePath, content, &size);
    if (rc != QIVO_OK)
        return Fail(rc);
    std::string text;
    // Flags 0 leave out BASE64_FLAG_NOCRLF, which PubKeyEncrypt sets for its text.
    if (!Base64Text(content.data(), static_cast<int>(content.size()), 0, text))
        return Fail(QIVO_ERR_BASE64_ENCODE);
    std::string altName;
    ConvertPathToFileSystemCharset(name, altName);
    // The build function captures local strings by reference; this holds because RunTrustRequest
    // calls it before returning.
    rc = RunTrustRequest(
        *this, kUploadCode,
        [&](CQivoSocketXML& xml, MessageBuffer& m) {
            return xml.BuildRequest_WSsetCTL(m_strServerUri.c_str(), m_strServerIP.c_str(), m_strServerPort.c_str(),
                                             altName.c_str(), text.c_str(), m);
        },
        [](CQivoSocketXML& xml, const char* reply, int len) { return xml.AnalyzeResponse_WSsetCTL(reply, len); });
    // Success goes through Fail as well, so one exit serves both outcomes of the request.
    return Fail(rc);
}

// The result is not decoded: the caller finds it in the reply buffer through iDataPos and
// iDataLen, in the form the server sent.
int CQivoClientProc::P7BCertDownload(const char* name, int /*unused1*/, int /*unused2*/)
{
    if (!name)
        return Fail(3009);
    m_lErrCode = 0;
    std::string altName;
    ConvertPathToFileSystemCharset(name, altName);
    ResultLocator loc;
    const int rc = RunTrustRequest(
        *this, kDownloadCode,
        [&](CQivoSocketXML& xml, MessageBuffer& m) {
            return xml.BuildRequest_WSqueryCTL(m_strServerUri.c_str(), m_strServerIP.c_str(),
                                               m_strServerPort.c_str(), altName.c_str(), m);
        },
        [&loc](CQivoSocketXML& xml, const char* reply, int len) {
            return xml.AnalyzeResponse_WSqueryCTL(reply, len, loc);
        });
    // Copied whatever rc is, so callers must check the return code before using the position and
    // length.
    mstResponse.iDataPos = loc.iDataPos;
    mstResponse.iDataLen = loc.iDataLen;
    return Fail(rc);
}

// Takes no name, since it asks for the list of names; unlike P7BCertDownload it decodes the result
// inside the reply buffer.
int CQivoClientProc::P7BCertQuery(int /*unused1*/, int /*unused2*/)
{
    m_lErrCode = 0;
    ResultLocator loc;
    int rc = RunTrustRequest(
        *this, kQueryCode,
        [&](CQivoSocketXML& xml, MessageBuffer& m) {
            return xml.BuildRequest_WSqueryCTLAltNames(m_strServerUri.c_str(), m_strServerIP.c_str(),
                                                       m_strServerPort.c_str(), m);
        },
        [&loc](CQivoSocketXML& xml, const char* reply, int len) {
            return xml.AnalyzeResponse_WSqueryCTLAltNames(reply, len, loc);
        });
    mstResponse.iDataPos = loc.iDataPos;
    mstResponse.iDataLen = loc.iDataLen;
    // Needs the position and length set just above. The length goes in as the encoded size and is
    // passed by address so it can become the decoded one.
    if (rc == QIVO_OK)
        rc = enginereply::DecodeInPlace(mstResponse, mstResponse.iDataPos, &mstResponse.iDataLen);
    return Fail(rc);
}

// The reply is only checked for its outcome, so no result position is recorded.
int CQivoClientProc::P7BCertDelete(const char* name)
{
    if (!name)
        return Fail(3009);
    m_lErrCode = 0;
    std::string altName;
    ConvertPathToFileSystemCharset(name, altName);
    const int rc = RunTrustRequest(
        *this, kDeleteCode,
        [&](CQivoSocketXML& xml, MessageBuffer& m) {
            return xml.BuildRequest_WSdelCTL(m_strServerUri.c_str(), m_strServerIP.c_str(), m_strServerPort.c_str(),
                                             altName.c_str(), m);
        },
        [](CQivoSocketXML& xml, const char* reply, int len) { return xml.AnalyzeResponse_WSdelCTL(reply, len); });
    return Fail(rc);
}

int CQivoClientProc::PubKeyEncrypt(const char* cert, const char* plain, int /*unused1*/, int /*unused2*/)
{
    if (!cert || !plain)
        return Fail(3009);
    m_lErrCode = 0;
    std::string plainText;
    // The length comes from strlen, so the text ends at its first zero byte: "ab", a zero and "cd"
    // would send two bytes.
    if (!Base64Text(reinterpret_cast<const BYTE*>(plain), static_cast<int>(std::strlen(plain)), BASE64_FLAG_NOCRLF,
                    plainText))
        return Fail(QIVO_ERR_MEMORY);
    ResultLocator loc;
    const int rc = RunTrustRequest(
        *this, kEncryptCode,
        [&](CQivoSocketXML& xml, MessageBuffer& m) {
            return xml.BuildRequest_WSpubKeyEncrypt(m_strServerUri.c_str(), m_strServerIP.c_str(),
                                                    m_strServerPort.c_str(), cert, plainText.c_str(), m);
        },
        [&loc](CQivoSocketXML& xml, const char* reply, int len) {
            return xml.AnalyzeResponse_WSpubKeyEncrypt(reply, len, loc);
        });
    // The encrypted result stays undecoded in the reply buffer, as in P7BCertDownload.
    mstResponse.iDataPos = loc.iDataPos;
    mstResponse.iDataLen = loc.iDataLen;
    return Fail(rc);
}

// Sends cipher as given, decodes the result and replaces the whole reply buffer with the plain
// bytes, so the reply's XML is gone afterwards.
int CQivoClientProc::PriKeyDecrypt(const char* cipher, int /*unused1*/, int /*unused2*/)
{
    if (!cipher)
        return Fail(3009);
    m_lErrCode = 0;
    ResultLocator loc;
    int rc = RunTrustRequest(
        *this, kDecryptCode,
        [&](CQivoSocketXML& xml, MessageBuffer& m) {
            return xml.BuildRequest_WSpriKeyDecrypt(m_strServerUri.c_str(), m_strServerIP.c_str(),
                                                    m_strServerPort.c_str(), cipher, m);
        },
        [&loc](CQivoSocketXML& xml, const char* reply, int len) {
            return xml.AnalyzeResponse_WSpriKeyDecrypt(reply, len, loc);
        });
    // The position is used only after this test; on failure the reply buffer is left as received.
    if (rc != QIVO_OK)
        return Fail(rc);
    int size = loc.iDataLen;
    rc = enginereply::DecodeInPlace(mstResponse, loc.iDataPos, &size);
    if (rc != QIVO_OK)
        return Fail(rc);
    // Every decoded byte is kept, zero bytes included, followed by a terminating zero that counts.
    std::string plain = mstResponse.strMemoryBuffer.substr(static_cast<size_t>(loc.iDataPos),
                                                          static_cast<size_t>(size));
    // If 8 Base64 characters decode to the 5 bytes of "hello", the buffer and both lengths end up
    // as 6.
    plain.push_back('\0');
    mstResponse.strMemoryBuffer = plain;
    mstResponse.strMemoryBufferLength = static_cast<int>(plain.size());
    // The plain text now starts the buffer, so the old offset into the XML no longer applies.
    mstResponse.iDataPos = 0;
    mstResponse.iDataLen = static_cast<int>(plain.size());
    return Fail(QIVO_OK);
}
