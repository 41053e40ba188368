#include "clientapi/transport/service/ServiceSender.h"

#include "clientapi/transport/CQivoSocket.h"
#include "clientapi/transport/HPTCPPullAgent.h"

void ServiceSender::StartReply(SocketReply& reply, int requestCode, bool verifyReply)
{
    reply.iRequestType = requestCode;
    reply.strMemoryBufferLength = 0;
    reply.bVerifyReply = verifyReply;
}

SocketRequest ServiceSender::Request(const ConfigInfo& record, const MessageBuffer& message, int len, bool withUri)
{
    SocketRequest request;
    request.pbData = reinterpret_cast<const BYTE*>(message.Get());
    request.lDataSize = len;
    request.strHost = record.m_strServerIP;
    request.strPort = record.m_strServerPort;
    request.iTimeOut = record.m_iTimeOut;
    if (withUri)
        request.strUri = record.m_strServerUri;
    return request;
}

int ServiceSender::OneShot(const ConfigInfo& record, const SocketRequest& request, SocketReply& reply)
{
    CQivoSocket socket(record.m_bIsHttps);
    int code = socket.SendRequest(request, reply, record.m_iIsLog, record.m_strLogPath.c_str(), record.m_iLogSize);
    for (int i = 0; code != 0 && i < record.m_iRetryTimes; ++i)
        code = socket.SendRequest(request, reply, record.m_iIsLog, record.m_strLogPath.c_str(), record.m_iLogSize);
    return code;
}

int ServiceSender::Pooled(HPTCPPullAgent* agent, const SocketRequest& request, SocketReply& reply, bool markBusy)
{
    if (markBusy)
        agent->SetBusy(1);
    const int code = agent->C2SCommunication(request, reply);
    if (markBusy)
        agent->SetBusy(0);
    return code;
}
