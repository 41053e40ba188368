// State-free builder of every signing-server request and parser of every reply, for both
// message families: the service-identifier family (an XML body naming the operation in svcid)
// and the business-type family (a "businesstype" header, parameters as headers, raw body).
#pragma once

#include <string>
#include <vector>

#include "clientapi/codec/messages/MessageBuffer.h"
#include "clientapi/codec/messages/ResultLocator.h"
#include "clientapi/records/ReplyFieldTable.h"
#include "clientapi/records/SignRequestInfo.h"
#include "clientapi/records/VerifyRequestInfo.h"

class CQivoSocketXML
{
public:
    // Size of the message area that receives the server's decoded error text.
    static constexpr int kMessageAreaSize = 512;

    CQivoSocketXML() = default;
    virtual ~CQivoSocketXML() = default;

    // ---- Service-identifier requests. The message is a zero-terminated text. ----
    int BuildRequest_Sign(const SignRequestInfo& stRequestSign, MessageBuffer& out) const;
    int BuildRequest_VerifySign(const VerifyRequestInfo& stRequestVerify, MessageBuffer& out) const;
    int BuildRequest_WSpriKeyDecrypt(const char* uri, const char* host, const char* port,
                                     const char* cipherText, MessageBuffer& out) const;
    int BuildRequest_WSpubKeyEncrypt(const char* uri, const char* host, const char* port,
                                     const char* cert, const char* plainText, MessageBuffer& out) const;
    int BuildRequest_WSdelCTL(const char* uri, const char* host, const char* port, const char* altName,
                              MessageBuffer& out) const;
    int BuildRequest_WSqueryCTLAltNames(const char* uri, const char* host, const char* port,
                                        MessageBuffer& out) const;
    int BuildRequest_WSqueryCTL(const char* uri, const char* host, const char* port, const char* altName,
                                MessageBuffer& out) const;
    int BuildRequest_WSsetCTL(const char* uri, const char* host, const char* port, const char* altName,
                              const char* content, MessageBuffer& out) const;
    // Turns "a|b|c" into alias elements; a list without "|" is returned unchanged. Always 0.
    int BuildAliasList(const std::string& list, std::string& out) const;

    // ---- Business-type requests. *piLength receives the length without the zero byte. ----
    int BuildRequest_Sign_1(const SignRequestInfo& stRequestSign, int* piLength, MessageBuffer& out) const;
    int BuildRequest_VerifySign_1(const VerifyRequestInfo& stRequestVerify, int* piLength,
                                  MessageBuffer& out) const;
    // Whole file in one-line Base64 (file names are UTF-8).
    int ReadFileBase64(const std::string& fileName, std::string& out) const;
    // Files joined with ","; lengthText gets the joined length in decimal, also after a failure.
    int ReadFilesBase64(const std::vector<std::string>& fileNames, std::string& out,
                        std::string& lengthText) const;

    // ---- Reply checks (both families). Every reply text is bounded by its received length. ----
    static bool IsDecimal(const std::string& s);
    static bool HasHexDigit(const std::string& s);
    static int HexToInt(const std::string& s);

    int GetHttpStatus(const char* reply, int receiveLen) const;
    int GetExceptionErrCode(const char* reply, int receiveLen) const;
    int GetStatusErrCode(const char* reply, int receiveLen) const;
    // pszMessage (may be null) receives the decoded "errormsg" bytes, at most iMessageSize - 1.
    int GetHeaderError(const char* reply, int receiveLen, char* pszMessage,
                       int iMessageSize = kMessageAreaSize) const;
    int AnalyzeResponse(const char* reply, int receiveLen) const;
    int AnalyzeResponseHeader(const char* reply, int receiveLen, char* pszMessage,
                              int iMessageSize = kMessageAreaSize) const;

    // ---- Service-identifier replies. ----
    int FindElement(const char* reply, int receiveLen, const char* startPrefix, const char* endTag,
                    int* piOffset, int* piLength) const;
    int AnalyzeResponse_WSpriKeyDecrypt(const char* reply, int receiveLen, ResultLocator& loc) const;
    int AnalyzeResponse_WSpubKeyEncrypt(const char* reply, int receiveLen, ResultLocator& loc) const;
    int AnalyzeResponse_WSqueryCTLAltNames(const char* reply, int receiveLen, ResultLocator& loc) const;
    int AnalyzeResponse_WSqueryCTL(const char* reply, int receiveLen, ResultLocator& loc) const;
    int AnalyzeResponse_WSdelCTL(const char* reply, int receiveLen) const;
    int AnalyzeResponse_WSsetCTL(const char* reply, int receiveLen) const;
    int AnalyzeResponse_Sign(const char* reply, int receiveLen, ResultLocator& loc,
                             ReplyFieldTable& table) const;
    int AnalyzeResponse_VerifySign(const char* reply, int receiveLen, int iRequestType,
                                   ReplyFieldTable& table, int* piDataPos, int* piDataLen,
                                   bool bFileName) const;
    int GetXmlReplyField(const char* reply, int receiveLen, int group, int index, int* piOffset,
                         int* piLength) const;
    int FindElementContent(const char* reply, int receiveLen, const char* outerStart,
                           const char* outerEnd, const char* itemStart, const char* itemEnd,
                           int* piOffset, int* piLength, bool elementMode) const;

    // ---- Business-type replies. upperReply is an upper-cased copy of the received reply. ----
    // The body key "\r\n\r\n" gives 3201 when Content-Length exceeds what arrived.
    int GetReplyField(const char* upperReply, int group, int index, int* piOffset, int* piLength,
                      int receiveLen) const;
    int FindHeaderValue(const char* upperReply, const char* key, const char* endMark, int* piOffset,
                        int* piLength, int receiveLen) const;
    int AnalyzeResponse_Sign_1(const char* reply, int receiveLen, ResultLocator& loc,
                               ReplyFieldTable& table, char* pszMessage) const;
    int AnalyzeResponse_VerifySign_1(const std::string& reply, int receiveLen, int iRequestType,
                                     ReplyFieldTable& table, int* piDataPos, int* piDataLen,
                                     bool bParseExtraItem, char* pszMessage) const;
};
