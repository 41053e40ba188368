/*
 * Prepares one request and sends it, repeating a failed send until one succeeds, the retries are
 * used up or the deadline has passed. StartReply readies the reply, Request fills the request from
 * the record, and OneShot takes both with the time DeadlineOf returned, so whatever passes after
 * DeadlineOf counts against the sends.
 */
#include "clientapi/transport/service/ServiceSender.h"

#include "clientapi/transport/CQivoSocket.h"
#include "clientapi/transport/SocketIo.h"
#include "platform/clock.h"

void ServiceSender::StartReply(SocketReply& reply, int requestCode, bool verifyReply)
{
    reply.iRequestType = requestCode;
    reply.strMemoryBufferLength = 0;
    reply.bVerifyReply = verifyReply;
}

SocketRequest ServiceSender::Request(const ConfigInfo& record, const MessageBuffer& message, int len, bool withUri)
{
    SocketRequest request;
    // The request only borrows the message's bytes, so the message has to outlive it.
    request.pbData = reinterpret_cast<const BYTE*>(message.Get());
    request.lDataSize = len;
    request.strHost = record.m_strServerIP;
    request.strPort = record.m_strServerPort;
    request.iTimeOut = record.m_iTimeOut;
    if (withUri)
        request.strUri = record.m_strServerUri;
    return request;
}

ULONGLONG ServiceSender::DeadlineOf(const ConfigInfo& record)
{
    return GetTickCount64() + static_cast<ULONGLONG>(SocketIo::SecondsToMs(record.m_iTimeOut));
}

int ServiceSender::OneShot(const ConfigInfo& record, const SocketRequest& request, SocketReply& reply,
                           ULONGLONG deadline)
{
    CQivoSocket socket(record.m_bIsHttps);
    int code = socket.SendRequest(request, reply, record.m_iIsLog, record.m_strLogPath.c_str(), record.m_iLogSize,
                                  deadline);
    // The first send is not counted: m_iRetryTimes 2 allows three sends, and 0 just one. The code
    // of the last send is returned.
    for (int i = 0; code != 0 && i < record.m_iRetryTimes && SocketIo::RemainingMs(deadline) > 0; ++i)
        code = socket.SendRequest(request, reply, record.m_iIsLog, record.m_strLogPath.c_str(), record.m_iLogSize,
                                  deadline);
    return code;
}
