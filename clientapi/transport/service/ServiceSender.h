// Exchanges shared by the service clients: a one-shot request with its retries, and one exchange on a
// pooled connection under its busy mark.
#pragma once

#include "clientapi/codec/messages/MessageBuffer.h"
#include "clientapi/records/ConfigInfo.h"
#include "clientapi/records/SocketReply.h"
#include "clientapi/records/SocketRequest.h"

#include "platform/types.h"

class ServiceSender
{
public:
    // Clears the reply record for one request code and marks its side.
    static void StartReply(SocketReply& reply, int requestCode, bool verifyReply);
    // The request carrying len bytes of the message to the record's server (and its URI when withUri).
    static SocketRequest Request(const ConfigInfo& record, const MessageBuffer& message, int len, bool withUri);
    // The end of a request that starts now: one deadline for all its attempts, retries and waits.
    static ULONGLONG DeadlineOf(const ConfigInfo& record);
    // One-shot socket (TLS when the record says so), repeated up to m_iRetryTimes times on failure
    // while the deadline allows.
    static int OneShot(const ConfigInfo& record, const SocketRequest& request, SocketReply& reply,
                       ULONGLONG deadline);
};
