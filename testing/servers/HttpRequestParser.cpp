/*
 * Turns the bytes received so far on a connection into one recorded request, or reports that more
 * are needed. Parse holds no state: it starts again from the first byte on each call and fills the
 * caller's request and consumed length only when it returns kDone or kLargeBody. The key that
 * selects a reply comes from the businesstype header or, failing that, from the svcid in the body.
 */
#include "testing/servers/HttpRequestParser.h"

#include <strings.h>

#include <cstdlib>

namespace fakeserver {

namespace {

std::string Trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r'))
        --end;
    return text.substr(begin, end - begin);
}

// The target lies between the first and the last space, so it may hold spaces itself: "GET /a b
// HTTP/1.1" gives "/a b". With a single space the target stays empty and the rest becomes the
// version.
void ParseRequestLine(const std::string& line, RecordedRequest& request)
{
    request.requestLine = line;
    const size_t first = line.find(' ');
    if (first == std::string::npos) {
        request.method = line;
        return;
    }
    request.method = line.substr(0, first);
    const size_t last = line.rfind(' ');
    request.version = line.substr(last + 1);
    if (last > first)
        request.target = line.substr(first + 1, last - first - 1);
}

}  // namespace

// Names compare without regard to case and the first match wins; an absent header and an empty one
// both give an empty string.
std::string RecordedRequest::Header(const std::string& name) const
{
    for (const auto& header : headers) {
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0)
            return header.second;
    }
    return std::string();
}

size_t RecordedRequest::HeaderCount(const std::string& name) const
{
    size_t count = 0;
    for (const auto& header : headers)
        count += strcasecmp(header.first.c_str(), name.c_str()) == 0 ? 1 : 0;
    return count;
}

std::string HttpRequestParser::KeyOf(const RecordedRequest& request)
{
    const std::string business = request.Header("businesstype");
    if (!business.empty())
        return business;
    const size_t at = request.body.find("svcid=\"");
    if (at == std::string::npos)
        return std::string();
    const size_t end = request.body.find('"', at + 7);
    // The marker svcid=" is 7 characters long, so the value starts at at + 7; without a closing
    // quote there is no key.
    return end == std::string::npos ? std::string() : request.body.substr(at + 7, end - at - 7);
}

HttpRequestParser::Result HttpRequestParser::Parse(const std::string& data, RecordedRequest& request, size_t* consumed,
                                                   unsigned long long keepLimit)
{
    const size_t crlf = data.find("\r\n\r\n");
    const size_t lf = data.find("\n\n");
    size_t headEnd;
    size_t bodyStart;
    // The earlier blank line ends the head; otherwise a blank line inside the body could be taken
    // for it.
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
        headEnd = crlf;
        bodyStart = crlf + 4;
    } else if (lf != std::string::npos) {
        headEnd = lf;
        bodyStart = lf + 2;
    } else {
        return data.size() > kMaxHead ? kBad : kNeedMore;
    }
    if (headEnd > kMaxHead)
        return kBad;

    RecordedRequest parsed;
    const std::string head = data.substr(0, headEnd);
    size_t pos = 0;
    bool firstLine = true;
    // The last line has no newline after it: end becomes the head's size and pos goes one past it,
    // which ends the loop.
    while (pos <= head.size()) {
        size_t end = head.find('\n', pos);
        if (end == std::string::npos)
            end = head.size();
        std::string line = head.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        pos = end + 1;
        if (firstLine) {
            ParseRequestLine(line, parsed);
            firstLine = false;
            continue;
        }
        if (line.empty())
            continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            parsed.headers.emplace_back(Trim(line), std::string());
        else
            parsed.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    const std::string lengthText = parsed.Header("Content-Length");
    char* endPtr = nullptr;
    const long long length = lengthText.empty() ? 0 : strtoll(lengthText.c_str(), &endPtr, 10);
    // This must come before the cast, which would turn a negative length into a huge one.
    if (length < 0)
        return kBad;
    parsed.bodyLength = static_cast<unsigned long long>(length);
    if (parsed.bodyLength > keepLimit) {
        // The body is not read yet, so only the header can supply a key; LargeBody::Finish looks
        // for the svcid later.
        parsed.key = parsed.Header("businesstype");
        request = std::move(parsed);
        *consumed = bodyStart;
        return kLargeBody;
    }
    // A body exactly as long as keepLimit is still kept and waited for here.
    if (data.size() < bodyStart + static_cast<size_t>(length))
        return kNeedMore;
    parsed.body = data.substr(bodyStart, static_cast<size_t>(length));
    parsed.key = KeyOf(parsed);
    request = std::move(parsed);
    *consumed = bodyStart + static_cast<size_t>(length);
    return kDone;
}

}  // namespace fakeserver
