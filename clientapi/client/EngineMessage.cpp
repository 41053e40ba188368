/*
 * Turns a filled record into message text and wraps that in a transport request. Prepare runs the
 * steps in order: Build, Request, then StartReply, stopping at the first build error.
 */
#include "clientapi/client/EngineMessage.h"

#include <cstring>

#include "clientapi/codec/messages/CQivoSocketXML.h"

namespace enginemessage {

namespace {

// Counts up to the first zero byte; an empty buffer gives 0 without being read.
int TextLength(const MessageBuffer& message)
{
    return message.Empty() ? 0 : static_cast<int>(std::strlen(message.Get()));
}

}  // namespace

int Build(int gFlag, const SignRequestInfo& record, MessageBuffer& message, int* length)
{
    CQivoSocketXML xml;
    // This family reports its own length, while the other one's is measured from the finished
    // text.
    if (gFlag == 1)
        return xml.BuildRequest_Sign_1(record, length, message);
    const int rc = xml.BuildRequest_Sign(record, message);
    *length = TextLength(message);
    return rc;
}

int Build(int gFlag, const VerifyRequestInfo& record, MessageBuffer& message, int* length)
{
    CQivoSocketXML xml;
    if (gFlag == 1)
        return xml.BuildRequest_VerifySign_1(record, length, message);
    const int rc = xml.BuildRequest_VerifySign(record, message);
    *length = TextLength(message);
    return rc;
}

SocketRequest Request(const std::string& uri, const std::string& host, const std::string& port, int timeOut,
                      const MessageBuffer& message, int length)
{
    SocketRequest request;
    request.strUri = uri;
    // The request only points into the message buffer, so the message must stay alive and
    // unchanged until sending is over.
    request.pbData = reinterpret_cast<const BYTE*>(message.Get());
    request.lDataSize = length;
    request.strHost = host;
    request.strPort = port;
    request.iTimeOut = timeOut;
    return request;
}

void StartReply(SocketReply& reply, int code, bool verify)
{
    reply.iRequestType = code;
    // Only the length is reset here; the buffer's old text is not cleared.
    reply.strMemoryBufferLength = 0;
    reply.bVerifyReply = verify;
}

}  // namespace enginemessage
