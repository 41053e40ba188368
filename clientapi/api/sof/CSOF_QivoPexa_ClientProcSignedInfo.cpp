// SOF information from time-stamp tokens and responses, PKCS#7 signed messages and XML signature documents.
#include <cstdlib>
#include <string>
#include <vector>

#include "clientapi/api/sof/CSOF_QivoPexa_ClientProc.h"
#include "clientapi/api/sof/SofText.h"
#include "clientapi/api/sof/SofXmlSignature.h"
#include "clientapi/codec/Base64.h"
#include "clientapi/codec/Base64Decoder.h"
#include "clientapi/codec/LogSetup.h"
#include "clientapi/codec/Pkcs7Parser.h"
#include "clientapi/codec/TimeStampParser.h"
#include "clientapi/codec/TlvReader.h"
#include "clientapi/records/QivoResultCodes.h"

namespace {

// Both codes have the top bit set, so they are negative as int, and results must be tested with !=
// 0, not > 0. The first goes to the log alone: ReadTimeStamp answers a wrong outer tag with
// kBadTimeStamp.
constexpr int kNotSequence = static_cast<int>(0xE0000039u);
constexpr int kBadTimeStamp = static_cast<int>(0xE00000A7u);

void LogTimeStamp(int code)
{
    QIVO_LOGE("SOF_QivoPexa_ClientProc", "CSOF_QivoPexa_ClientProc::SOF_GetTimeStampInfoGEx",
              "[QivoGVerifyTsa] 验签失败 错误码：0x%08X\n", static_cast<unsigned int>(code));
}

// The explicit length keeps zero bytes inside the data. Null data or a length of zero or less
// gives an empty string.
std::string Bytes(const BYTE* data, int len)
{
    return data && len > 0 ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len)) : "";
}

// Copies the item out of info, so the result outlives FreeTimeStampInfo. The signing time stays as
// text, while signature and certificate go through softext::Encode. An unknown item gives an empty
// string, which ReadTimeStamp still counts as a successful answer.
std::string TimeStampItem(const TimeStampInfo& info, int item)
{
    switch (item) {
    case 1:
        return info.pszSigningTime ? std::string(info.pszSigningTime, static_cast<size_t>(info.iSigningTimeLen))
                                   : std::string();
    case 2:
        return softext::Encode(info.pbSignature, static_cast<size_t>(info.iSignatureLen > 0 ? info.iSignatureLen : 0));
    case 3:
        return softext::Encode(info.pbCert, static_cast<size_t>(info.iCertLen > 0 ? info.iCertLen : 0));
    default:
        return std::string();
    }
}

// Parses a token (ContentInfo) or a response (TimeStampResp) and answers one item; *parsed tells whether
// an answer is to be delivered.
int ReadTimeStamp(const std::string& der, int item, std::string& answer, bool* parsed)
{
    *parsed = false;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(der.data());
    const int len = static_cast<int>(der.size());
    CTlvReader reader;
    TlvTagLength outer{};
    int rc = static_cast<int>(reader.ReadTagLength(bytes, len, &outer));
    if (rc != 0) {
        LogTimeStamp(rc);
        return rc;
    }
    if (outer.iType != 0x30) {
        LogTimeStamp(kNotSequence);
        return kBadTimeStamp;
    }
    TlvTagLength inner{};
    // The second read starts at the first element inside the outer one. With bytes 30 82 01 00 06
    // 09 the outer header takes four bytes, so this read sees tag 06.
    rc = static_cast<int>(reader.ReadTagLength(bytes + outer.iHeaderLen, len - outer.iHeaderLen, &inner));
    if (rc != 0) {
        LogTimeStamp(rc);
        return rc;
    }
    TimeStampInfo info{};
    // A ContentInfo begins with an object identifier (tag 0x06), while a TimeStampResp begins with
    // its status SEQUENCE (tag 0x30), so the first inner tag picks the parser.
    if (inner.iType == 0x06)
        rc = ParseTimeStampToken(bytes, len, &info);
    else if (inner.iType == 0x30)
        rc = ParseTimeStampResponse(bytes, len, &info);
    else {
        // Unlike the other failures, this one sets *parsed, so the caller delivers an empty answer
        // along with the error code.
        LogTimeStamp(kBadTimeStamp);
        *parsed = true;
        return kBadTimeStamp;
    }
    if (rc == 0) {
        answer = TimeStampItem(info, item);
        *parsed = true;
    } else {
        LogTimeStamp(rc);
    }
    FreeTimeStampInfo(&info);
    return rc;
}

}  // namespace

// Service mode checks answer and item before the request, because *answer is read for the Engine
// call. Local mode decodes the token and leaves the parsing to ReadTimeStamp.
int CSOF_QivoPexa_ClientProc::SOF_GetTimeStampInfoGEx(const char* token, int item, char** answer, int* answerLen)
{
    if (SofMode() == 1) {
        std::string text;
        if (!answer)
            return Fail(softext::kBadArgument);
        if (!softext::ItemText(item, text))
            return Fail(softext::kBadParameter);
        ServiceRoute();
        SetRequestCert(token);
        return Engine(30, text.c_str(), nullptr, 0, *answer, answerLen);
    }
    GRoute();
    std::string der;
    int count = 0;
    CBase64Decoder().Decode(token ? token : "", softext::Length(token), der, count);
    std::string text;
    bool parsed = false;
    const int rc = ReadTimeStamp(der, item, text, &parsed);
    // A failed delivery replaces the parse result with the memory error. When nothing was parsed,
    // the caller's answer stays untouched.
    if (parsed && !softext::Deliver(text, answer, answerLen))
        return Fail(QIVO_ERR_MEMORY);
    return Fail(rc);
}

int CSOF_QivoPexa_ClientProc::SOF_GetInfoFromSignedMessageGEx(const char* message, short item, char** answer,
                                                              int* answerLen)
{
    if (m_lErrCode != 0)
        return Fail(softext::kBadArgument);
    const int textLen = softext::Length(message);
    // Base64 turns four characters into at most three bytes, so the text length is room enough:
    // 1000 characters give up to 750 bytes. The extra byte keeps the buffer non-empty for an empty
    // text.
    std::vector<BYTE> der(static_cast<size_t>(textLen) + 1, 0);
    int derLen = textLen;
    Base64DecodeBuffer(message ? message : "", textLen, der.data(), &derLen);
    int detached = 0;
    BYTE* content = nullptr;
    BYTE* certs = nullptr;
    BYTE* signature = nullptr;
    int contentLen = 0;
    int certsLen = 0;
    int signatureLen = 0;
    const char* digestAlg = nullptr;
    int rc = ParseSignedMessage(der.data(), derLen, &detached, &content, &contentLen, &certs, &certsLen, &digestAlg,
                                &signature, &signatureLen);
    if (rc == 0) {
        // Content is answered as raw bytes, and is empty for a detached message, which carries
        // none. Certificates and signature are encoded as text. Other item numbers deliver an
        // empty text with success.
        std::string text;
        if (item == 1)
            text = detached ? std::string() : Bytes(content, contentLen);
        else if (item == 2)
            text = softext::Encode(certs, static_cast<size_t>(certsLen > 0 ? certsLen : 0));
        else if (item == 3)
            text = softext::Encode(signature, static_cast<size_t>(signatureLen > 0 ? signatureLen : 0));
        if (!softext::Deliver(text, answer, answerLen))
            rc = QIVO_ERR_MEMORY;
    }
    // The parser's buffers belong to this method and are freed on failure too. They start as null,
    // which free accepts.
    std::free(content);
    std::free(certs);
    std::free(signature);
    return Fail(rc);
}

// Any read failure becomes 1, whatever code ReadItem gave. With both out and outLen null the call
// just tells whether the item can be read.
int CSOF_QivoPexa_ClientProc::XMLSignatureInfoG(const char* xml, short item, char* out, int* outLen)
{
    std::string answer;
    if (sofxml::ReadItem(xml, item, answer) != 0)
        return 1;
    if (!out && !outLen)
        return 0;
    return softext::CopyOut(answer, out, outLen);
}

int CSOF_QivoPexa_ClientProc::SOF_GetXMLSignatureInfo(const char* xml, short item, char* out, int* outLen)
{
    if (SofMode() == 1) {
        ServiceRoute();
        return EngineItem(33, item, xml, softext::Length(xml), out, outLen);
    }
    GRoute();
    return Fail(XMLSignatureInfoG(xml, item, out, outLen));
}
