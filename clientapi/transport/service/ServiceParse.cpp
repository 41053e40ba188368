/*
 * Turns a raw service reply into the position and length of its result, and collects the server's
 * message. On the sign side Sign runs first and fills the ResultLocator that SignResultRules then
 * needs; Verify does its work in one step. The record's m_iGFlag picks the parser: 0 uses the
 * plain one, other values the one that also returns a message area.
 */
#include "clientapi/transport/service/ServiceParse.h"

#include <algorithm>
#include <initializer_list>

#include "clientapi/codec/messages/CQivoSocketXML.h"
#include "clientapi/records/QivoResultCodes.h"
#include "clientapi/transport/service/ServiceReply.h"

namespace {

bool In(int code, std::initializer_list<int> codes)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

void TakeText(const char* area, const QivoFileText& text, std::string& serverText)
{
    // Cleared first, so an empty area does not leave the message of an earlier reply behind.
    serverText.clear();
    if (area[0])
        text.Utf8ToLocal(area, serverText);
}

}  // namespace

// A negative or too large stated length falls back to the buffer's real size: with 100 bytes held,
// a stated 80 gives 80, while 300 or -1 gives 100.
int ServiceParse::ReceivedLength(const SocketReply& reply)
{
    const int size = static_cast<int>(reply.strMemoryBuffer.size());
    if (reply.strMemoryBufferLength < 0 || reply.strMemoryBufferLength > size)
        return size;
    return reply.strMemoryBufferLength;
}

int ServiceParse::Sign(int requestCode, SocketReply& reply, ConfigInfo& record, const QivoFileText& text,
                       std::string& serverText, ResultLocator& loc)
{
    // Has to come before the parse, because the positions found there are offsets into the buffer
    // as it then stands.
    if (record.m_iGFlag == 0 && record.m_iIsEnter == 1)
        ServiceReply::RewrapSignedData(reply);
    CQivoSocketXML xml;
    loc = ResultLocator();
    // The outer layer of a code 34 reply is looked up as 24; SignResultRules parses the inner
    // layer as 34.
    loc.iRequestType = requestCode == 34 ? 24 : requestCode;
    int code;
    if (record.m_iGFlag == 0) {
        code = xml.AnalyzeResponse_Sign(reply.strMemoryBuffer.c_str(), ReceivedLength(reply), loc,
                                        record.m_ReplyFieldTable);
    } else {
        char area[CQivoSocketXML::kMessageAreaSize] = {0};
        code = xml.AnalyzeResponse_Sign_1(reply.strMemoryBuffer.c_str(), ReceivedLength(reply), loc,
                                          record.m_ReplyFieldTable, area);
        TakeText(area, text, serverText);
    }
    if (code != QIVO_OK)
        return code;
    reply.iDataPos = loc.iDataPos;
    reply.iDataLen = loc.iDataLen;
    return QIVO_OK;
}

int ServiceParse::SignResultRules(int requestCode, SocketReply& reply, ConfigInfo& record, const ResultLocator& loc)
{
    // Codes 27 and 30 carry Base64 only when m_strParam is "1".
    const bool base64 = In(requestCode, {10, 12, 20, 22, 24, 26, 31, 33, 34}) ||
                        ((requestCode == 27 || requestCode == 30) && record.m_strParam == "1");
    if (base64 && !ServiceReply::DecodeInPlace(reply, reply.iDataPos, &reply.iDataLen))
        return QIVO_ERR_BASE64_DECODE;
    // The answer is checked after decoding, since 22 is in the Base64 list. A missing result
    // counts as a bad reply.
    if (requestCode == 22) {
        const char* result = ServiceReply::ResultBytes(reply);
        const int code = result ? ServiceReply::ValidationCode(result, reply.iDataLen) : QIVO_ERR_BAD_REPLY;
        if (code != QIVO_OK)
            return code;
    }
    // After the first decode the buffer is parsed again for the inner result, which is decoded in
    // turn. With m_bRawResult set, the once-decoded result is kept.
    if (requestCode == 34 && !record.m_bRawResult) {
        CQivoSocketXML xml;
        ResultLocator inner;
        inner.iRequestType = 34;
        const int code = xml.AnalyzeResponse_Sign(reply.strMemoryBuffer.c_str(), ReceivedLength(reply), inner,
                                                  record.m_ReplyFieldTable);
        if (code != QIVO_OK)
            return code;
        reply.iDataPos = inner.iDataPos;
        reply.iDataLen = inner.iDataLen;
        if (!ServiceReply::DecodeInPlace(reply, reply.iDataPos, &reply.iDataLen))
            return QIVO_ERR_BASE64_DECODE;
    }
    // Code 5 is not decoded above, so the offsets from Sign still match the buffer. A range that
    // does not fit is passed over without an error.
    if (requestCode == 5 && reply.RangeFits(loc.iPartPos, loc.iPartLen)) {
        record.m_strReplyPart = reply.strMemoryBuffer.substr(static_cast<size_t>(loc.iPartPos),
                                                             static_cast<size_t>(loc.iPartLen));
        reply.iPartPos = loc.iPartPos;
        reply.iPartLen = loc.iPartLen;
    }
    return QIVO_OK;
}

int ServiceParse::Verify(int requestCode, SocketReply& reply, ConfigInfo& record, const QivoFileText& text,
                         std::string& serverText)
{
    CQivoSocketXML xml;
    // The message is taken even when parsing fails, so the caller can report the server's reason.
    // With m_iGFlag 0, serverText is left unchanged.
    if (record.m_iGFlag != 0) {
        char area[CQivoSocketXML::kMessageAreaSize] = {0};
        const int code = xml.AnalyzeResponse_VerifySign_1(reply.strMemoryBuffer, ReceivedLength(reply), requestCode,
                                                          record.m_ReplyFieldTable, &reply.iDataPos,
                                                          &reply.iDataLen, reply.bParseExtraItem, area);
        TakeText(area, text, serverText);
        return code;
    }
    return xml.AnalyzeResponse_VerifySign(reply.strMemoryBuffer.c_str(), ReceivedLength(reply), requestCode,
                                          record.m_ReplyFieldTable, &reply.iDataPos, &reply.iDataLen,
                                          reply.bParseExtraItem);
}
