// Reply parsing of the advanced-signature client.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "clientapi/codec/LogSetup.h"
#include "clientapi/codec/messages/CQivoSocketXML.h"
#include "clientapi/records/QivoResultCodes.h"
#include "clientapi/transport/service/QivoAdvanceSignClient.h"
#include "clientapi/transport/service/ServiceCodes.h"
#include "clientapi/transport/service/ServiceInput.h"
#include "clientapi/transport/service/ServiceParse.h"
#include "clientapi/transport/service/ServiceReply.h"

namespace {

using ServiceInput::In;

// Service-identifier verify results that arrive as Base64 text.
bool IsBase64VerifyResult(int code)
{
    // Codes 7 and 50 are absent from this list because generalVerifyHTTPmessage tests for them
    // first and takes their result from another field pair. Adding either here would have no
    // effect there.
    return (code >= 0 && code <= 5) ||
           In(code, {8, 9, 24, 39, 41, 43, 44, 45, 53, 54, 55, 62, 63, 65, 70, 73});
}

}  // namespace

// Parses into a local ResultLocator, copies the found range into the reply, then copies the bytes
// out. An empty result is a success that leaves out and *outLen untouched.
int QivoAdvanceSignClient::ParsingSignHTTPmessage(int requestCode, SocketReply& reply, BYTE* out, int* outLen,
                                                  ConfigInfo* record)
{
    CQivoSocketXML xml;
    ResultLocator loc;
    loc.iRequestType = requestCode;
    char area[CQivoSocketXML::kMessageAreaSize] = {0};
    const int code = xml.AnalyzeResponse_Sign_1(reply.strMemoryBuffer.c_str(), ServiceParse::ReceivedLength(reply),
                                                loc, record->m_ReplyFieldTable, area);
    // Taken before the code is checked, so the server's text is kept when parsing fails too.
    TakeServerText(area);
    if (code != QIVO_OK) {
        QIVO_LOGE("QivoAdvanceSignClient", "QivoAdvanceSignClient::ParsingSignHTTPmessage",
                  "[ParsingSignHTTPmessage] AnalyzeResponse_Sign_1 strMemoryBufferLength:%d,mlErrCode:0x%08X\n",
                  reply.strMemoryBufferLength, static_cast<unsigned>(code));
        return code;
    }
    // ResultBytes receives only the reply, so the range has to be stored there before that call.
    reply.iDataPos = loc.iDataPos;
    reply.iDataLen = loc.iDataLen;
    if (reply.iDataLen <= 0)
        return QIVO_OK;
    const char* result = ServiceReply::ResultBytes(reply);
    if (!result)
        return QIVO_ERR_BAD_REPLY;
    // This only logs; the return value still comes from the copy below. With *outLen 100 and a
    // result of 256 bytes the line is written, while *outLen 0 is left out of the test.
    if (outLen && *outLen != 0 && *outLen < reply.iDataLen)
        QIVO_LOGE("QivoAdvanceSignClient", "QivoAdvanceSignClient::ParsingSignHTTPmessage",
                  "pSignDataBufLen:%d,iCount:%d\r\n", *outLen, reply.iDataLen);
    return ServiceReply::CopyLenient(result, reply.iDataLen, out, outLen);
}

// Unlike the sign parser, this one has the range written straight into the reply and has no early
// success for an empty result: whatever length was found goes on to ResultBytes and the copy.
int QivoAdvanceSignClient::ParsingVerifyHTTPmessage(int requestCode, SocketReply& reply, BYTE* out, int* outLen,
                                                    ConfigInfo* record)
{
    CQivoSocketXML xml;
    char area[CQivoSocketXML::kMessageAreaSize] = {0};
    const int code = xml.AnalyzeResponse_VerifySign_1(reply.strMemoryBuffer, ServiceParse::ReceivedLength(reply),
                                                      requestCode, record->m_ReplyFieldTable, &reply.iDataPos,
                                                      &reply.iDataLen, reply.bParseExtraItem, area);
    TakeServerText(area);
    if (code != QIVO_OK) {
        QIVO_LOGE("QivoAdvanceSignClient", "QivoAdvanceSignClient::ParsingVerifyHTTPmessage",
                  "[ParsingVerifyHTTPmessage] mlErrCode:0x%08X,strMemoryBufferLength:%ld\n",
                  static_cast<unsigned>(code), static_cast<long>(reply.strMemoryBufferLength));
        return code;
    }
    const char* result = ServiceReply::ResultBytes(reply);
    if (!result)
        return QIVO_ERR_BAD_REPLY;
    return ServiceReply::CopyStrict(result, reply.iDataLen, out, outLen);
}

// Same outline as ParsingSignHTTPmessage, but the shared parser gets m_text and m_strServerError
// directly, and the per-request result rules run before anything is copied.
int QivoAdvanceSignClient::generalSignHTTPmessage(int requestCode, SocketReply& reply, BYTE* out, int* outLen,
                                                  ConfigInfo* record)
{
    ResultLocator loc;
    int code = ServiceParse::Sign(requestCode, reply, *record, m_text, m_strServerError, loc);
    if (code != QIVO_OK) {
        QIVO_LOGE("QivoAdvanceSignClient", "QivoAdvanceSignClient::generalSignHTTPmessage",
                  "[generalSignHTTPmessage] AnalyzeResponse_Sign_1 strMemoryBufferLength:%d,mlErrCode:0x%08X\n",
                  reply.strMemoryBufferLength, static_cast<unsigned>(code));
        return code;
    }
    // An empty result ends here as a success, so the result rules are not applied to it.
    if (reply.iDataLen <= 0)
        return QIVO_OK;
    code = ServiceParse::SignResultRules(requestCode, reply, *record, loc);
    if (code != QIVO_OK)
        return code;
    // The pointer is fetched after the rules have run, so it reflects the reply as they left it.
    const char* result = ServiceReply::ResultBytes(reply);
    if (!result)
        return QIVO_ERR_BAD_REPLY;
    if (outLen && *outLen != 0 && *outLen < reply.iDataLen)
        printf("%s:%d srcSignDataLength:%d\r\n", __FILE__, __LINE__, *outLen);
    return ServiceReply::CopyLenient(result, reply.iDataLen, out, outLen);
}

// Takes one of three ways after parsing: with m_iGFlag set the result is copied as located; for 7
// and 50 it is compared with the caller's data; otherwise it is Base64-decoded where the code
// calls for it and then copied.
int QivoAdvanceSignClient::generalVerifyHTTPmessage(int requestCode, SocketReply& reply, BYTE* out, int* outLen,
                                                    ConfigInfo* record)
{
    int code = ServiceParse::Verify(requestCode, reply, *record, m_text, m_strServerError);
    if (code != QIVO_OK)
        return code;
    // This test comes first, so with the flag set even 7 and 50 are copied out, not compared, and
    // nothing is decoded here.
    if (record->m_iGFlag != 0) {
        const char* result = ServiceReply::ResultBytes(reply);
        return result ? ServiceReply::CopyLenient(result, reply.iDataLen, out, outLen) : QIVO_ERR_BAD_REPLY;
    }
    int pos = reply.iDataPos;
    int len = reply.iDataLen;
    // These two codes read field pair 13 instead of the reply's own range. Only 7 is decoded; for
    // 50 the length stays as the table gave it.
    if (requestCode == 7 || requestCode == 50) {
        pos = record->m_ReplyFieldTable.PairOffset(13);
        len = record->m_ReplyFieldTable.PairLength(13);
        if (requestCode == 7 && !ServiceReply::DecodeInPlace(reply, pos, &len))
            return QIVO_ERR_BASE64_DECODE;
        // PairLength yields a reference, so this updates the table itself, and later readers of
        // pair 13 see the decoded length.
        record->m_ReplyFieldTable.PairLength(13) = len;
    } else if (IsBase64VerifyResult(requestCode)) {
        if (!ServiceReply::DecodeInPlace(reply, pos, &len))
            return QIVO_ERR_BASE64_DECODE;
        reply.iDataLen = len;
    }
    // Pair 14 is decoded only if extra items were requested and both its offset and length are
    // nonzero; an offset of 0 counts as absent. A decoding failure here fails the whole call, even
    // though the main result was already handled.
    if (reply.bParseExtraItem && record->m_ReplyFieldTable.PairOffset(14) != 0 &&
        record->m_ReplyFieldTable.PairLength(14) != 0) {
        int nameLen = record->m_ReplyFieldTable.PairLength(14);
        if (!ServiceReply::DecodeInPlace(reply, record->m_ReplyFieldTable.PairOffset(14), &nameLen))
            return QIVO_ERR_BASE64_DECODE;
        record->m_ReplyFieldTable.PairLength(14) = nameLen;
    }
    // pos and len may come from the field table or from decoding, so they are checked against the
    // buffer before a pointer is formed from them.
    if (!reply.RangeFits(pos, len))
        return QIVO_ERR_BAD_REPLY;
    const char* result = reply.strMemoryBuffer.data() + pos;
    if (requestCode == 7 || requestCode == 50) {
        // For 7 and 50, out is an input: it holds the caller's source data and *outLen its length,
        // and neither is written. A source of 20 bytes against a result of 16 is a mismatch before
        // any byte is compared, and a null out always mismatches.
        const int sourceLen = outLen ? *outLen : 0;
        if (!out || sourceLen != len || std::memcmp(out, result, static_cast<size_t>(len)) != 0)
            return SVC_ERR_VERIFY_MISMATCH;
        return QIVO_OK;
    }
    return ServiceReply::CopyLenient(result, len, out, outLen);
}

// The reply is taken by value, so the lookup works on its own copy of it.
int QivoAdvanceSignClient::GetVerifyResultItem(ConfigInfo* record, SocketReply reply, int item, BYTE* itemBuf,
                                               int* itemLen)
{
    return ServiceReply::GetResultItem(*record, reply, item, itemBuf, itemLen, m_text);
}
