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
int BuildSign(int gFlag, const SignRequestInfo& record, MessageBuffer& message, int* length);
int BuildVerify(int gFlag, const VerifyRequestInfo& record, MessageBuffer& message, int* length);

// The request carrying the message to host and port.
SocketRequest Request(const std::string& uri, const std::string& host, const std::string& port, int timeOut,
                      const MessageBuffer& message, int length);

// Clears the received length and marks the reply's request code and side.
void StartReply(SocketReply& reply, int code, bool verify);

}  // namespace enginemessage
