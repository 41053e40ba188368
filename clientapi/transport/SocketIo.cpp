/*
 * Supplies the steps of a timed exchange over a TCP socket: resolve, create, wait, send, receive,
 * and decide when the reply has ended. SendAll and RecvChunk go through WaitSocket before touching
 * the socket and expect it to be non-blocking. GetContentLength turns the received text into an
 * expected total, which IsReplyComplete and ReplyEnd compare with the text's size; both also
 * accept the closing tag. Apart from the one-time Winsock start the functions keep no state, while
 * a ReplyEnd object remembers how far it has searched.
 */
#include "clientapi/transport/SocketIo.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "clientapi/transport/TransportCodes.h"
#include "platform/clock.h"
#include "platform/winsock.h"

namespace SocketIo {

bool IsIPv4Text(const char* text)
{
    if (!text)
        return false;
    int part[4] = {0, 0, 0, 0};
    int consumed = -1;
    if (sscanf(text, "%d.%d.%d.%d%n", &part[0], &part[1], &part[2], &part[3], &consumed) != 4 || consumed < 0)
        return false;
    for (int value : part) {
        if (value < 0 || value > 255)
            return false;
    }
    return text[consumed] == '\0';
}

int ResolveHost(const char* host, in_addr* address)
{
    if (!host || !*host)
        return QIVO_ERR_NET_RESOLVE;
    if (IsIPv4Text(host)) {
        int part[4];
        sscanf(host, "%d.%d.%d.%d", &part[0], &part[1], &part[2], &part[3]);
        const uint32_t value = (uint32_t(part[0]) << 24) | (uint32_t(part[1]) << 16) | (uint32_t(part[2]) << 8) |
                               uint32_t(part[3]);
        address->s_addr = htonl(value);
        return 0;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) != 0 || !result)
        return QIVO_ERR_NET_RESOLVE;
    *address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return 0;
}

std::string PeerAddressText(SOCKET s)
{
    sockaddr_in peer{};
    int length = sizeof(peer);
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    if (s != INVALID_SOCKET && getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET)
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
    return text;
}

int SecondsToMs(int seconds)
{
    if (seconds <= 0)
        return 0;
    // 2147483 seconds is the largest value whose product still fits an int; 2147484 and up give
    // INT_MAX.
    if (seconds > INT_MAX / 1000)
        return INT_MAX;
    return seconds * 1000;
}

int RemainingMs(ULONGLONG deadline)
{
    const ULONGLONG now = GetTickCount64();
    // Compared before subtracting, because the unsigned difference would wrap to a huge wait once
    // the deadline has passed.
    if (now >= deadline)
        return 0;
    const ULONGLONG left = deadline - now;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

ULONGLONG DeadlineOf(ULONGLONG deadline, int timeOutSeconds)
{
    return deadline ? deadline : GetTickCount64() + static_cast<ULONGLONG>(SecondsToMs(timeOutSeconds));
}

int WaitSocket(SOCKET s, int sets, int timeoutMs, int* ready)
{
    if (ready)
        *ready = 0;
    if (s == INVALID_SOCKET)
        return SOCKET_ERROR;
    fd_set readSet, writeSet, exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    if (sets & kRead)
        FD_SET(s, &readSet);
    if (sets & kWrite)
        FD_SET(s, &writeSet);
    if (sets & kExcept)
        FD_SET(s, &exceptSet);
    // A negative time polls once instead of waiting; 1500 ms becomes 1 s and 500000 us.
    const int ms = timeoutMs < 0 ? 0 : timeoutMs;
    timeval timeout{ms / 1000, (ms % 1000) * 1000};
    const int rc = select(0, (sets & kRead) ? &readSet : nullptr, (sets & kWrite) ? &writeSet : nullptr,
                          (sets & kExcept) ? &exceptSet : nullptr, &timeout);
    if (rc <= 0)
        return rc;
    if (ready)
        *ready = (FD_ISSET(s, &readSet) ? kRead : 0) | (FD_ISSET(s, &writeSet) ? kWrite : 0) |
                 (FD_ISSET(s, &exceptSet) ? kExcept : 0);
    return 1;
}

bool StartWinsock()
{
    // Runs once, even with several threads calling; a failed start is remembered and not tried
    // again.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SOCKET CreateTcpSocket()
{
    SOCKET s = WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s != INVALID_SOCKET) {
        // One request, then its reply: a small segment never waits for the peer's delayed acknowledgement.
        const BOOL one = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
    }
    return s;
}

bool SetNonBlocking(SOCKET s, bool on)
{
    u_long mode = on ? 1 : 0;
    return ioctlsocket(s, FIONBIO, &mode) == 0;
}

void SetLingerReset(SOCKET s)
{
    // Linger on with zero seconds makes the close abort the connection with a reset and drop
    // unsent data.
    linger value{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&value), sizeof(value));
}

void CloseSocket(SOCKET& s)
{
    if (s != INVALID_SOCKET)
        closesocket(s);
    s = INVALID_SOCKET;
}

int ConnectError(SOCKET s)
{
    // Reading SO_ERROR also clears it, so a second call may report 0 for a failed connect.
    int error = 0;
    int length = sizeof(error);
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return WSAGetLastError();
    return error;
}

int SendAll(SOCKET s, const BYTE* data, int length, int timeoutMs)
{
    if (s == INVALID_SOCKET || length < 0 || (length > 0 && !data))
        return QIVO_ERR_NET_SEND;
    int sent = 0;
    while (sent < length) {
        int ready = 0;
        // The time-out starts anew for each wait, so a slow peer can stretch the whole send beyond
        // timeoutMs.
        if (WaitSocket(s, kWrite, timeoutMs, &ready) != 1 || !(ready & kWrite))
            return QIVO_ERR_NET_SEND;
        const int n = send(s, reinterpret_cast<const char*>(data) + sent, length - sent, 0);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK)
            continue;
        return QIVO_ERR_NET_SEND;
    }
    return 0;
}

// Go by *count, also on an error: 1000 bytes followed by a close give 3809 with *count 1000. Bytes
// of buf past *count are not touched.
int RecvChunk(SOCKET s, char* buf, int size, int timeoutMs, int* count, bool softEnd)
{
    *count = 0;
    if (size <= 0)
        return QIVO_ERR_NET_RECV;
    int ready = 0;
    if (WaitSocket(s, kRead, timeoutMs, &ready) != 1 || !(ready & kRead))
        return QIVO_ERR_NET_RECV_TIMEOUT;
    while (*count < size) {
        const int n = recv(s, buf + *count, size - *count, 0);
        if (n > 0) {
            *count += n;
            continue;
        }
        if (n == 0)
            return QIVO_ERR_NET_CLOSED;
        // Once the ready data is drained, softEnd gives 3817 even when bytes were read; without it
        // the same chunk gives 0.
        if (softEnd && WSAGetLastError() == WSAEWOULDBLOCK)
            return QIVO_ERR_NET_NO_MORE;
        return *count == 0 ? QIVO_ERR_NET_RECV : 0;
    }
    return 0;
}

int GetContentLength(const std::string& text, int* contentLength)
{
    // Every search stays inside the head, so a long body costs nothing here.
    const size_t crlf = text.find("\r\n\r\n");
    // A "\n\n" may start on the last line feed of "\r\n\r\n"; one further on lies in the body.
    const std::string_view headArea(text.data(), crlf == std::string::npos ? text.size()
                                                                            : std::min(text.size(), crlf + 5));
    const size_t lf = headArea.find("\n\n");
    if (lf == std::string::npos && crlf == std::string::npos)
        return -1;
    const size_t p = lf != std::string::npos ? lf : crlf;
    // End of the head: after "\r\n\r\n", or after "\n\n" when the head uses bare line feeds.
    const size_t head = crlf != std::string::npos ? crlf + 4 : lf + 2;
    const std::string_view headText(text.data(), head);
    // The leading line feed keeps the match at a line start, so "X-Content-Length: " is not taken.
    // Case and the single blank must match exactly.
    const size_t key = headText.find("\nContent-Length: ");
    // Without a length the result is where the blank line starts, below the text's size, so a
    // length match cannot happen and the end tag decides. *contentLength stays as it was.
    if (key == std::string::npos)
        return static_cast<int>(p);
    const size_t lineStart = key + 1;
    const size_t lineEnd = headText.find('\n', lineStart);
    if (lineEnd == std::string::npos)
        return static_cast<int>(p);
    const size_t colon = text.find(": ", lineStart);
    const std::string digits = text.substr(colon + 2, lineEnd - colon - 2);
    long long value = strtoll(digits.c_str(), nullptr, 10);  // saturates on overflow
    if (value < 0)
        value = 0;
    if (value > INT_MAX)
        value = INT_MAX;
    // A 38-byte head, blank line included, with length 5 gives 43. The sum is 64-bit, so INT_MAX
    // plus the head cannot overflow.
    const long long total = static_cast<long long>(head) + value;
    if (contentLength)
        *contentLength = value > INT_MAX ? INT_MAX : static_cast<int>(value);
    return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

namespace {
const std::string_view kEndTag = "</DSignContext>";
}

bool IsReplyComplete(const std::string& text, int total)
{
    if (text.find(kEndTag) != std::string::npos)
        return true;
    return total > 0 && static_cast<size_t>(total) == text.size();
}

// Needs one object per reply and a text that just grows. With a 15-character tag and 100
// characters searched, the search restarts at 86, so a tag split between chunks is found.
bool ReplyEnd::Complete(const std::string& text, int total)
{
    // Only what arrived since the last call is searched, with a tag's length of overlap.
    const size_t from = m_searched >= kEndTag.size() ? m_searched - (kEndTag.size() - 1) : 0;
    if (from < text.size() && std::string_view(text).find(kEndTag, from) != std::string_view::npos)
        return true;
    m_searched = text.size();
    return total > 0 && static_cast<size_t>(total) == text.size();
}

std::string BuildProbeRequest(const std::string& host, const std::string& portText)
{
    // Both length headers state the 6 bytes of the body "123456" and must change along with it.
    return std::string("POST ") + "/ " + "HTTP/1.1\r\nAccept-Language: zh-cn\r\nAccept-Encoding: gzip, deflate\r\nHost: " +
           host + ":" + portText + "\r\nmessagetype: http\r\nversion: 1.0" + "\r\nbusinesstype: server.state.tester" +
           "\r\nmessagetype: testBusiness" + "\r\nConnection: Close" + "\r\nContent-Length: 6" + "\r\ntotallength: " +
           "6\r\n\r\n" + "123456";
}

}  // namespace SocketIo
