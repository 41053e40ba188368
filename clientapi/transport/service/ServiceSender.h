// Exchanges shared by the service clients: a one-shot request with its retries, and one exchange on a
// pooled connection under its busy mark.
#pragma once

#include "clientapi/codec/messages/MessageBuffer.h"
#include "clientapi/records/ConfigInfo.h"
#include "clientapi/records/SocketReply.h"
#include "clientapi/records/SocketRequest.h"

class HPTCPPullAgent;

class ServiceSender
{
public:
    // Clears the reply record for one request code and marks its side.
    static void StartReply(SocketReply& reply, int requestCode, bool verifyReply);
    // The request carrying len bytes of the message to the record's server (and its URI when withUri).
    static SocketRequest Request(const ConfigInfo& record, const MessageBuffer& message, int len, bool withUri);
    // One-shot socket (TLS when the record says so), repeated up to m_iRetryTimes times on failure.
    static int OneShot(const ConfigInfo& record, const SocketRequest& request, SocketReply& reply);
    // One exchange on a connection marked busy for its duration.
    static int Pooled(HPTCPPullAgent* agent, const SocketRequest& request, SocketReply& reply, bool markBusy);
};
