// Status checks shared by both reply families: HTTP status, Exception element,
// status/errcode attributes and the errorcode/errormsg headers.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "clientapi/codec/Base64.h"
#include "clientapi/codec/messages/CQivoSocketXML.h"
#include "clientapi/codec/messages/ReplyText.h"
#include "clientapi/records/QivoResultCodes.h"

namespace {

// Longest values the reply checks take.
const size_t kMaxStatusChars = 7;
// Measured on the raw text before trimming, so blanks around a code count towards it.
const size_t kMaxCodeChars = 15;
// A longer message is cut to this length, whereas a status or code over its limit makes the reply
// invalid.
const size_t kMaxMessageChars = 255;

// Most hexadecimal digits of a 32-bit code, leading zeros aside.
const size_t kMaxCodeDigits = 8;

// The text without the blanks around it.
std::string TrimBlanks(const std::string& text)
{
    // Blanks are spaces and tabs, nothing else. For " 1A " the first kept position is 1 and the
    // last 2, so two characters remain; an all-blank text becomes empty.
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// An empty text passes, so CodeFromText deals with that case before calling this.
bool IsHexText(const std::string& text)
{
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// A code text by the hexadecimal rule after trimming its blanks: an empty text is 0; a text that is not
// a hexadecimal number of 32 bits, or is longer than a code can be, gives 3201.
int CodeFromText(const std::string& raw)
{
    if (raw.size() > kMaxCodeChars)
        return QIVO_ERR_BAD_REPLY;
    const std::string code = TrimBlanks(raw);
    if (code.empty())
        return QIVO_OK;
    if (!IsHexText(code))
        return QIVO_ERR_BAD_REPLY;
    // Leading zeros are left out of the digit count: "0000000001F4" has three significant digits
    // and passes. A text of zeros alone finds no such digit and passes too, giving 0.
    const size_t significant = code.find_first_not_of('0');
    if (significant != std::string::npos && code.size() - significant > kMaxCodeDigits)
        return QIVO_ERR_BAD_REPLY;
    // The checks above ensure hexadecimal digits and at most 32 significant bits, which HexToInt
    // does not test. The result can be negative: "FFFFFFFF" gives -1.
    return CQivoSocketXML::HexToInt(code);
}

}  // namespace

// True for an empty text as well, so a caller that needs at least one digit must test for that
// itself, as GetHttpStatus does.
bool CQivoSocketXML::IsDecimal(const std::string& s)
{
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// One hexadecimal digit anywhere is enough; the other characters are not judged, unlike in
// IsHexText.
bool CQivoSocketXML::HasHexDigit(const std::string& s)
{
    for (char c : s)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))
            return true;
    return false;
}

// Validates nothing: a character that is not a hexadecimal digit still adds some number, and more
// than eight significant digits drop the high ones. Callers must check the text first.
int CQivoSocketXML::HexToInt(const std::string& s)
{
    uint32_t value = 0;
    for (char ch : s) {
        int c = static_cast<unsigned char>(ch);
        // The offsets map 'A' (65) and 'a' (97) to 10, and '0' (48) to 0.
        int d = (c >= 'A' && c <= 'F') ? c - 55 : (c >= 'a' && c <= 'f') ? c - 87 : c - 48;
        // Unsigned arithmetic wraps without undefined behaviour. "1F4" goes through 1, 31 and 500.
        value = value * 16u + static_cast<uint32_t>(d);
    }
    return static_cast<int>(value);
}

// Returns the status as a number, or QIVO_ERR_BAD_REPLY when it cannot be read. The protocol text
// must be HTTP/1.1; another version is a bad reply.
int CQivoSocketXML::GetHttpStatus(const char* reply, int receiveLen) const
{
    std::string_view text = ReplyText::View(reply, receiveLen);
    size_t pos = text.find("HTTP/1.1 ");
    if (pos == ReplyText::npos)
        return QIVO_ERR_BAD_REPLY;
    std::string status;
    // 9 is the length of "HTTP/1.1 ", so "HTTP/1.1 200 OK" yields "200".
    if (!ReplyText::ValueUpTo(text, pos + 9, " ", status))
        return QIVO_ERR_BAD_REPLY;
    // At most seven digits also keeps the number within what atoi can return in an int.
    if (status.empty() || status.size() > kMaxStatusChars || !IsDecimal(status))
        return QIVO_ERR_BAD_REPLY;
    // A status is three digits from 100: "000" must not read as success.
    const int value = std::atoi(status.c_str());
    return value >= 100 && value <= 999 ? value : QIVO_ERR_BAD_REPLY;
}

// QIVO_OK means that no exception code was found, including when an Exception element is there but
// its code cannot be cut out. Two layouts of the element are known, and the first wins if both
// occur.
int CQivoSocketXML::GetExceptionErrCode(const char* reply, int receiveLen) const
{
    std::string_view text = ReplyText::View(reply, receiveLen);
    if (text.empty())
        return QIVO_ERR_PARAM;
    const std::string_view first = "<Exception errcode=\"";
    const std::string_view second = "<Exception status=\"";
    // Measures the whole start, status value included, so in the second layout the code is read at
    // a fixed distance from p2 and not searched for.
    const size_t secondSkip = std::strlen("<Exception status=\"false\" errcode=\"");
    size_t p1 = text.find(first);
    size_t p2 = text.find(second);
    std::string code;
    if (p1 != ReplyText::npos) {
        if (!ReplyText::ValueUpTo(text, p1 + first.size(), "\" errdesc=\"", code))
            return QIVO_OK;
    } else if (p2 != ReplyText::npos) {
        if (!ReplyText::ValueUpTo(text, p2 + secondSkip, "\"/>", code))
            return QIVO_OK;
    } else {
        return QIVO_OK;
    }
    // The text must consist of the digits 0 to 9 but is then read in base 16, so "10" gives 16.
    if (code.size() > kMaxCodeChars || !IsDecimal(TrimBlanks(code)))
        return QIVO_ERR_BAD_REPLY;
    return CodeFromText(code);
}

// Takes the first status attribute in the reply. A missing status, or a missing errcode when one
// is needed, is a bad reply and not a success.
int CQivoSocketXML::GetStatusErrCode(const char* reply, int receiveLen) const
{
    std::string_view text = ReplyText::View(reply, receiveLen);
    if (text.empty())
        return QIVO_ERR_PARAM;
    size_t pos = text.find("status=\"");
    std::string status;
    if (pos == ReplyText::npos || !ReplyText::ValueUpTo(text, pos + 8, "\"", status))
        return QIVO_ERR_BAD_REPLY;
    if (status.size() > kMaxStatusChars)
        return QIVO_ERR_BAD_REPLY;
    // "true" ends the check without looking at errcode. With another status the result is whatever
    // the errcode converts to.
    if (status == "true")
        return QIVO_OK;
    pos = text.find("errcode=\"");
    std::string code;
    if (pos == ReplyText::npos || !ReplyText::ValueUpTo(text, pos + 9, "\"", code))
        return QIVO_ERR_BAD_REPLY;
    return CodeFromText(code);
}

// Reads two optional header lines; a reply with neither is a success. The message is decoded and
// copied before the code is converted, so the caller has the text in hand when a nonzero code
// comes back. With errormsg alone the code text stays empty and gives 0.
int CQivoSocketXML::GetHeaderError(const char* reply, int receiveLen, char* pszMessage, int iMessageSize) const
{
    std::string_view text = ReplyText::View(reply, receiveLen);
    if (text.empty())
        return QIVO_ERR_PARAM;
    const std::string_view codeKey = "errorcode: ";
    const std::string_view msgKey = "errormsg: ";
    size_t codePos = text.find(codeKey);
    size_t msgPos = text.find(msgKey);
    if (codePos == ReplyText::npos && msgPos == ReplyText::npos)
        return QIVO_OK;

    std::string code;
    if (codePos != ReplyText::npos) {
        // Skips further blanks after the key, which would otherwise use up part of the length
        // allowed for a code.
        size_t from = codePos + codeKey.size();
        while (from < text.size() && text[from] == ' ')
            ++from;
        if (!ReplyText::ValueUpTo(text, from, "\r", code))
            return QIVO_OK;
    }
    if (msgPos != ReplyText::npos) {
        std::string message;
        if (!ReplyText::ValueUpTo(text, msgPos + msgKey.size(), "\r", message))
            return QIVO_OK;
        if (message.size() > kMaxMessageChars)
            message.resize(kMaxMessageChars);
        // Decoded Base64 is shorter than its text, so the text's length plus one is room enough.
        std::vector<BYTE> decoded(message.size() + 1);
        int decodedLen = static_cast<int>(decoded.size());
        if (!Base64DecodeBuffer(message.c_str(), static_cast<int>(message.size()), decoded.data(), &decodedLen))
            return QIVO_ERR_BASE64_DECODE;
        // The buffer is optional, but the message is decoded either way, so undecodable text is an
        // error even without one. A buffer of 10 gets at most 9 bytes and the terminator.
        if (pszMessage && iMessageSize > 0) {
            size_t n = static_cast<size_t>(decodedLen);
            if (n > static_cast<size_t>(iMessageSize - 1))
                n = static_cast<size_t>(iMessageSize - 1);
            std::memcpy(pszMessage, decoded.data(), n);
            pszMessage[n] = '\0';
        }
    }
    return CodeFromText(code);
}

namespace {

// Argument, HTTP status and exception checks that both reply checks start with. False when one fails,
// with *rc the code to return: the argument error, the status other than 200 as read, or the exception code.
bool ReplyHeadPasses(const CQivoSocketXML& xml, const char* reply, int receiveLen, int* rc)
{
    if (!reply || receiveLen <= 0) {
        *rc = QIVO_ERR_PARAM;
        return false;
    }
    *rc = xml.GetHttpStatus(reply, receiveLen);
    if (*rc != 200)
        return false;
    *rc = xml.GetExceptionErrCode(reply, receiveLen);
    return *rc == QIVO_OK;
}

}  // namespace

// For replies that give their result in status and errcode attributes. The head checks come first,
// and rc matters only when they fail.
int CQivoSocketXML::AnalyzeResponse(const char* reply, int receiveLen) const
{
    int rc = QIVO_OK;
    return ReplyHeadPasses(*this, reply, receiveLen, &rc) ? GetStatusErrCode(reply, receiveLen) : rc;
}

// Makes the same head checks but takes the result from the errorcode and errormsg headers. When a
// head check fails, pszMessage is left untouched.
int CQivoSocketXML::AnalyzeResponseHeader(const char* reply, int receiveLen, char* pszMessage,
                                          int iMessageSize) const
{
    int rc = QIVO_OK;
    return ReplyHeadPasses(*this, reply, receiveLen, &rc) ? GetHeaderError(reply, receiveLen, pszMessage, iMessageSize)
                                                          : rc;
}
