#include "clientapi/transport/service/ServiceSender.h"

#include "clientapi/transport/CQivoSocket.h"
#include "clientapi/transport/HPTCPPullAgent.h"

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
