#include "clientapi/transport/SocketIo.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clientapi/transport/TransportCodes.h"
#include "platform/clock.h"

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

std::string PeerAddressText(int fd)
{
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    if (fd >= 0 && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET)
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
    return text;
}

int SecondsToMs(int seconds)
{
    if (seconds <= 0)
        return 0;
    if (seconds > INT_MAX / 1000)
        return INT_MAX;
    return seconds * 1000;
}

int RemainingMs(ULONGLONG deadline)
{
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline)
        return 0;
    const ULONGLONG left = deadline - now;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

int WaitFd(int fd, short events, int timeoutMs, short* revents)
{
    if (fd < 0)
        return -1;
    const uint32_t wanted = timeoutMs < 0 ? 0 : static_cast<uint32_t>(timeoutMs);
    int realMs = static_cast<int>(platform::RealWaitMs(wanted));
    for (;;) {
        pollfd entry{fd, events, 0};
        const int rc = poll(&entry, 1, realMs);
        if (rc > 0) {
            if (revents)
                *revents = entry.revents;
            return 1;
        }
        if (rc == 0) {
            platform::WaitTimedOut(wanted);
            return 0;
        }
        if (errno != EINTR)
            return -1;
        // Interrupted: wait once more, without pretending more time passed than allowed.
        realMs = realMs > 10 ? realMs / 2 : 0;
    }
}

int CreateTcpSocket()
{
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

bool SetNonBlocking(int fd, bool on)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    return fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

void SetLingerReset(int fd)
{
    linger value{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof(value));
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

int SendAll(int fd, const BYTE* data, int length, int timeoutMs)
{
    if (fd < 0 || length < 0 || (length > 0 && !data))
        return QIVO_ERR_NET_SEND;
    int sent = 0;
    while (sent < length) {
        short revents = 0;
        if (WaitFd(fd, POLLOUT, timeoutMs, &revents) != 1)
            return QIVO_ERR_NET_SEND;
        if (!(revents & POLLOUT))
            return QIVO_ERR_NET_SEND;
        const ssize_t n = send(fd, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        return QIVO_ERR_NET_SEND;
    }
    return 0;
}

int RecvChunk(int fd, char* buf, int size, int timeoutMs, int* count, bool softEnd)
{
    *count = 0;
    if (size <= 0)
        return QIVO_ERR_NET_RECV;
    memset(buf, 0, static_cast<size_t>(size));
    if (WaitFd(fd, POLLIN, timeoutMs) != 1)
        return QIVO_ERR_NET_RECV_TIMEOUT;
    while (*count < size) {
        const ssize_t n = recv(fd, buf + *count, static_cast<size_t>(size - *count), MSG_DONTWAIT);
        if (n > 0) {
            *count += static_cast<int>(n);
            continue;
        }
        if (n == 0)
            return QIVO_ERR_NET_CLOSED;
        if (softEnd && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return QIVO_ERR_NET_NO_MORE;
        return *count == 0 ? QIVO_ERR_NET_RECV : 0;
    }
    return 0;
}

int GetContentLength(const std::string& text, int* contentLength)
{
    const size_t lf = text.find("\n\n");
    const size_t crlf = text.find("\r\n\r\n");
    if (lf == std::string::npos && crlf == std::string::npos)
        return -1;
    const size_t p = lf != std::string::npos ? lf : crlf;
    // End of the head: after "\r\n\r\n", or after "\n\n" when the head uses bare line feeds.
    const size_t head = crlf != std::string::npos ? crlf + 4 : lf + 2;
    const size_t key = text.find("\nContent-Length: ");
    if (key == std::string::npos || key >= head)
        return static_cast<int>(p);
    const size_t lineStart = key + 1;
    const size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos)
        return static_cast<int>(p);
    const size_t colon = text.find(": ", lineStart);
    const std::string digits = text.substr(colon + 2, lineEnd - colon - 2);
    long long value = strtoll(digits.c_str(), nullptr, 10);
    if (value < 0)
        value = 0;
    const long long total = static_cast<long long>(head) + value;
    if (contentLength)
        *contentLength = value > INT_MAX ? INT_MAX : static_cast<int>(value);
    return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

bool IsReplyComplete(const std::string& text, int total)
{
    if (text.find("</DSignContext>") != std::string::npos)
        return true;
    return total != 0 && total > 0 && static_cast<size_t>(total) == text.size();
}

std::string BuildProbeRequest(const std::string& host, const std::string& portText)
{
    return std::string("POST ") + "/ " + "HTTP/1.1\r\nAccept-Language: zh-cn\r\nAccept-Encoding: gzip, deflate\r\nHost: " +
           host + ":" + portText + "\r\nmessagetype: http\r\nversion: 1.0" + "\r\nbusinesstype: server.state.tester" +
           "\r\nmessagetype: testBusiness" + "\r\nConnection: Close" + "\r\nContent-Length: 6" + "\r\ntotallength: " +
           "6\r\n\r\n" + "123456";
}

}  // namespace SocketIo
