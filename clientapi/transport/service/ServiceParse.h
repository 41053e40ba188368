// Reply parsing steps shared by the advanced-signature client and the seal client's companion: the
// family's parser, the server's message, and the sign-side result rules (Base64, codes 22, 34 and 5).
#pragma once

#include <string>

#include "clientapi/codec/fileutil/QivoFileText.h"
#include "clientapi/codec/messages/ResultLocator.h"
#include "clientapi/records/ConfigInfo.h"
#include "clientapi/records/SocketReply.h"

class ServiceParse
{
public:
    // Re-wrap (service-identifier family with m_iIsEnter 1), then the family's sign parser; the result
    // position goes into the reply. serverText receives the business-type message in the local code page.
    static int Sign(int requestCode, SocketReply& reply, ConfigInfo& record, const QivoFileText& text,
                    std::string& serverText, ResultLocator& loc);
    // Base64 results, code 22's validation answer, code 34's inner result and code 5's serial id.
    static int SignResultRules(int requestCode, SocketReply& reply, ConfigInfo& record, const ResultLocator& loc);
    // The family's verify parser into the reply's iDataPos and iDataLen.
    static int Verify(int requestCode, SocketReply& reply, ConfigInfo& record, const QivoFileText& text,
                      std::string& serverText);
    // The reply length that the parsers may read.
    static int ReceivedLength(const SocketReply& reply);
};
