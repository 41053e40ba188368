// The message and transport request of one engine request, built by the G flag's message family.
#pragma once

#include <string>

#include "clientapi/codec/messages/MessageBuffer.h"
#include "clientapi/records/SignRequestInfo.h"
#include "clientapi/records/SocketReply.h"
#include "clientapi/records/SocketRequest.h"
#include "clientapi/records/VerifyRequestInfo.h"

namespace enginemessage {

// Business-type when gFlag is 1, service-identifier otherwise; *length gets the message length.
int Build(int gFlag, const SignRequestInfo& record, MessageBuffer& message, int* length);
int Build(int gFlag, const VerifyRequestInfo& record, MessageBuffer& message, int* length);

// The request carrying the message to host and port.
SocketRequest Request(const std::string& uri, const std::string& host, const std::string& port, int timeOut,
                      const MessageBuffer& message, int length);

// Clears the received length and marks the reply's request code and side.
void StartReply(SocketReply& reply, int code, bool verify);

// Builds the record's message, the request to the record's host and port, and starts the reply.
template <typename Record>
int Prepare(int gFlag, const Record& record, const std::string& uri, int timeOut, bool verify, SocketReply& reply,
            MessageBuffer& message, SocketRequest& request)
{
    int length = 0;
    const int rc = Build(gFlag, record, message, &length);
    if (rc != 0)
        return rc;
    request = Request(uri, record.strHost, record.strPort, timeOut, message, length);
    StartReply(reply, record.iRequestType, verify);
    return 0;
}

}  // namespace enginemessage
