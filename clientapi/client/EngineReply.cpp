/*
 * Reworks a received reply in its own buffer and turns a validation answer into a result code.
 * DecodeInPlace checks a field with IsBase64Text before decoding it, while RebreakSignature
 * changes the length of the text, so offsets located behind the signature before that call no
 * longer hold.
 */
#include "clientapi/client/EngineReply.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <vector>

#include "clientapi/codec/Base64.h"
#include "clientapi/records/QivoResultCodes.h"

namespace enginereply {

namespace {

const char kOpenTag[] = "<DSignData>";
const char kCloseTag[] = "</DSignData>";
const char kCrLf[] = "\r\n";
const size_t kLineChars = 64;

}  // namespace

bool IsBase64Text(const char* text, int len)
{
    if (!text || len < 0)
        return false;
    bool padding = false;
    for (int i = 0; i < len; ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        // Once "=" has been seen only more "=" or line breaks may follow, so "QQ==" passes and
        // "QQ=Q" does not. Empty text passes too.
        if (padding || Base64CharValue(c) < 0)
            return false;
    }
    return true;
}

int DecodeInPlace(SocketReply& reply, int pos, int* len)
{
    if (!reply.RangeFits(pos, *len) || !IsBase64Text(reply.strMemoryBuffer.data() + pos, *len))
        return QIVO_ERR_BASE64_DECODE;
    std::vector<BYTE> decoded(static_cast<size_t>(Base64DecodedLength(*len)) + 1);
    int decodedLen = static_cast<int>(decoded.size());
    if (!Base64DecodeBuffer(reply.strMemoryBuffer.data() + pos, *len, decoded.data(), &decodedLen))
        return QIVO_ERR_BASE64_DECODE;
    // Replaces exactly as many bytes as were decoded, so later fields keep their offsets. "QUJD"
    // becomes "ABC" with *len 3, and the old "D" stays behind it, outside the field.
    reply.strMemoryBuffer.replace(static_cast<size_t>(pos), static_cast<size_t>(decodedLen),
                                  reinterpret_cast<const char*>(decoded.data()), static_cast<size_t>(decodedLen));
    *len = decodedLen;
    return QIVO_OK;
}

void RebreakSignature(SocketReply& reply)
{
    std::string& text = reply.strMemoryBuffer;
    const size_t open = text.find(kOpenTag);
    if (open == std::string::npos)
        return;
    // sizeof counts the terminating zero, hence the minus one.
    size_t start = open + sizeof(kOpenTag) - 1;
    if (text.compare(start, 2, kCrLf) == 0)
        text.erase(start, 2);
    size_t end = text.find(kCloseTag, start);
    if (end == std::string::npos)
        return;
    // The first test keeps the comparison inside the content when that is shorter than two
    // characters.
    if (end >= start + 2 && text.compare(end - 2, 2, kCrLf) == 0) {
        text.erase(end - 2, 2);
        end -= 2;
    }
    std::string lines;
    for (size_t at = start; at < end; at += kLineChars) {
        if (at != start)
            lines += kCrLf;
        // A content of 130 characters gives lines of 64, 64 and 2, with no CR LF after the last.
        lines.append(text, at, std::min(kLineChars, end - at));
    }
    text.replace(start, end - start, lines);
    reply.strMemoryBufferLength = static_cast<int>(text.size());
}

int ValidationResult(const std::string& text)
{
    if (text == "1")
        return QIVO_OK;
    // Ten characters at most keep atoll within range; "3000000000" gets this far and is refused by
    // the INT_MAX test.
    if (text.empty() || text.size() > 10)
        return QIVO_ERR_BAD_REPLY;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return QIVO_ERR_BAD_REPLY;
    for (; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return QIVO_ERR_BAD_REPLY;
    const long long value = std::atoll(text.c_str());
    // Zero is refused because returning it would read as success, which only "1" may mean.
    if (value == 0 || value < INT_MIN || value > INT_MAX)
        return QIVO_ERR_BAD_REPLY;
    return static_cast<int>(value);
}

}  // namespace enginereply
