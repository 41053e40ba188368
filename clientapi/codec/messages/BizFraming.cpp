/*
 * Puts together the head of a business-type request and joins it to the body. Each line is written
 * as a line break, a key and a value, so a block of lines can be appended to another as it stands,
 * and only Finish closes the head with an empty line. Caller values are checked for line breaks
 * before they are written, and the first failing code ends the work. Finish takes the type lines
 * as already checked.
 */
#include "clientapi/codec/messages/BizFraming.h"

#include <climits>

#include "clientapi/codec/messages/MessageText.h"
#include "clientapi/records/QivoResultCodes.h"

namespace BizFraming {

int AddLine(std::string& lines, const char* key, const std::string& value)
{
    // Checked before anything is appended, so a refused value leaves lines as they were.
    if (!MessageText::IsHeaderSafe(value))
        return QIVO_ERR_PARAM;
    lines += "\r\n";
    lines += key;
    lines += value;
    return QIVO_OK;
}

int Base64Value(const std::string& value, size_t area, std::string& out)
{
    // The area counts a terminating zero: 2048 leaves 2047 characters, and as Base64 grows in
    // fours the longest accepted form is 2044, from 1533 bytes.
    return MessageText::Base64Limited(value, area - 1, out);
}

int CertInfo(const std::string& value, const std::string& mode, bool unlimited, std::string& out)
{
    if (!MessageText::ModeSendsBase64(mode)) {
        out = value;
        return QIVO_OK;
    }
    if (unlimited) {
        out = MessageText::Base64(value);
        return QIVO_OK;
    }
    return Base64Value(value, kValueArea, out);
}

const char* TsaTypeText(int iTsaType)
{
    return iTsaType == 1 ? "rfc2630" : iTsaType == 2 ? "rfc3161" : "";
}

int SymmKeyLines(const SymmKey& key, std::string& lines)
{
    int rc = AddLine(lines, "symmalg: ", *key.symmAlg);
    if (rc == QIVO_OK) rc = AddLine(lines, "symmkeymode: ", *key.keyMode);
    if (rc == QIVO_OK) rc = AddLine(lines, "keyalgorithm: ", *key.keyAlgorithm);
    if (rc != QIVO_OK)
        return rc;
    std::string info;
    // Modes 2 and 3 send the key info as given, so AddLine may refuse it; the Base64 form has no
    // line breaks.
    if (key.outsideMode == 2) {
        lines += "\r\noutsidemode: asymmencresult";
        info = *key.keyInfo;
    } else if (key.outsideMode == 3) {
        lines += "\r\noutsidemode: enveloperesult";
        info = *key.keyInfo;
    } else {
        info = MessageText::Base64(*key.keyInfo);
    }
    rc = AddLine(lines, "symmkeyinfo: ", info);
    // The mode keyid sends this line with an empty value, keycontent sends the record's value, and
    // other key modes send no line.
    if (rc == QIVO_OK && *key.keyMode == "keyid")
        rc = AddLine(lines, "encryptmode: ", std::string());
    else if (rc == QIVO_OK && *key.keyMode == "keycontent")
        rc = AddLine(lines, "encryptmode: ", *key.encryptMode);
    if (rc == QIVO_OK) rc = AddLine(lines, "symmpadding: ", *key.padding);
    if (rc == QIVO_OK) rc = AddLine(lines, "token: ", MessageText::Decimal(key.token));
    return rc;
}

int Finish(const Head& head, const std::string& typeLines, long long contentLength, long long totalLength,
           const MessageAssembler& body, int* piLength, MessageBuffer& out)
{
    // Host and port are joined into the text directly, not through AddLine, so they are checked
    // here.
    if (!MessageText::IsHeaderSafe(*head.host) || !MessageText::IsHeaderSafe(*head.port))
        return QIVO_ERR_PARAM;
    std::string text = "POST / HTTP/1.1\r\nAccept-Language: zh-cn\r\nAccept-Encoding: gzip, deflate\r\nHost: " +
                       *head.host + ":" + *head.port + "\r\nmessagetype: http\r\nversion: 1.0";
    int rc = AddLine(text, "messagebodytype: ", *head.marker);
    if (rc != QIVO_OK)
        return rc;
    text += "\r\nplainbase64: false";
    text += head.errorLog ? "\r\nerrorlog: true" : "\r\nerrorlog: false";
    text += "\r\nConnection: Keep-Alive";
    rc = AddLine(text, "tenantid: ", *head.tenantId);
    if (rc == QIVO_OK) rc = AddLine(text, "une: ", *head.une);
    if (rc == QIVO_OK) rc = AddLine(text, "pwd: ", *head.pwd);
    if (rc == QIVO_OK && head.appId) rc = AddLine(text, "appid: ", *head.appId);
    if (rc == QIVO_OK) rc = AddLine(text, "signPadding: ", *head.signPadding);
    if (rc != QIVO_OK)
        return rc;
    text += typeLines;
    text += "\r\nContent-Length: " + MessageText::Decimal(contentLength);
    text += "\r\ntotallength: " + MessageText::Decimal(totalLength) + "\r\n\r\n";

    const long long total = static_cast<long long>(text.size() + body.Length());
    // Capped, and set before the body is assembled, so it is filled even when body.Finish fails.
    if (piLength)
        *piLength = total > INT_MAX ? INT_MAX : static_cast<int>(total);
    return body.Finish(text, out);
}

}  // namespace BizFraming
