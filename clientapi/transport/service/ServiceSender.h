// Exchanges shared by the service clients: a one-shot request with its retries, and one exchange on a
// pooled connection under its busy mark.
#pragma once

#include "clientapi/records/ConfigInfo.h"
#include "clientapi/records/SocketReply.h"
#include "clientapi/records/SocketRequest.h"

class HPTCPPullAgent;

class ServiceSender
{
public:
    // One-shot socket (TLS when the record says so), repeated up to m_iRetryTimes times on failure.
    static int OneShot(const ConfigInfo& record, const SocketRequest& request, SocketReply& reply);
    // One exchange on a connection marked busy for its duration.
    static int Pooled(HPTCPPullAgent* agent, const SocketRequest& request, SocketReply& reply, bool markBusy);
};
