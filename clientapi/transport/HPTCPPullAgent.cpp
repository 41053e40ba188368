/*
 * Keeps one TCP or TLS connection for a socket pool and runs one request at a time over it.
 * Connect resolves, connects and, with TLS, completes the handshake; C2SCommunication then sends a
 * request and reads its reply on that connection. Both hold m_requestLock and set m_ullDeadline,
 * from which WaitMs derives the waits. A failed exchange closes the connection, and it stays
 * closed until Connect is called again. The agent's life is shared between its user and its pool
 * through m_mark, and whichever lets go last deletes it.
 */
#include "clientapi/transport/HPTCPPullAgent.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "clientapi/codec/AttachCritical.h"
#include "clientapi/codec/LogSetup.h"
#include "clientapi/transport/QivoTlsSettings.h"
#include "clientapi/transport/SocketIo.h"
#include "clientapi/transport/TransportCodes.h"
#include "platform/clock.h"
#include "platform/winsock.h"

namespace {
// Each wait takes whatever has arrived, up to this much, so a long reply costs few waits.
constexpr int kChunk = 64 * 1024;
constexpr int kMaxReserve = 128 * 1024 * 1024;   // a larger announced length grows as it arrives
}

HPTCPPullAgent::HPTCPPullAgent() = default;

HPTCPPullAgent::~HPTCPPullAgent()
{
    CloseConnection();
}

// Can be called repeatedly, because each pointer is nulled once freed. The context goes too, since
// every TLS connect creates its own.
void HPTCPPullAgent::CloseConnection()
{
    if (m_pSsl) {
        SSL_free(m_pSsl);
        m_pSsl = nullptr;
    }
    if (m_pCtx) {
        SSL_CTX_free(m_pCtx);
        m_pCtx = nullptr;
    }
    SocketIo::CloseSocket(m_socket);
}

// m_bTls has to be set before this call for the OpenSSL strings to be loaded. Success is 1 here,
// whereas the connect and request methods return 0 for it.
int HPTCPPullAgent::Init()
{
    m_lLastResult = 0;
    m_iLogFlag = 0;
    if (m_bTls)
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    return 1;
}

void HPTCPPullAgent::SetBusy(int value)
{
    if (value == 0)
        Release();
    else
        m_mark.MarkBusy();
}

// The user's side of the shared ownership: when the pool has dropped the agent meanwhile, the
// object is gone on return and must not be touched. SetBusy(0) has the same effect, so a pooled
// agent must come from new.
void HPTCPPullAgent::Release()
{
    if (m_mark.Release())
        delete this;
}

// The pool's side: an agent that nobody uses is deleted at once, and one in use is left for its
// user's Release.
void HPTCPPullAgent::Drop(HPTCPPullAgent* agent)
{
    if (agent && agent->m_mark.Retire())
        delete agent;
}

// Probes a connection between requests without waiting. A closed peer gives 0 and stray data gives
// 1; both count as broken, because a later reply could be mixed up with old bytes.
bool HPTCPPullAgent::IsBroken()
{
    if (m_socket == INVALID_SOCKET || (m_bTls && !m_pSsl))
        return true;
    char byte = 0;
    // Returns at once because the connect made the socket non-blocking; on a blocking socket an
    // idle connection would hang here. MSG_PEEK leaves a waiting byte in place.
    const int n = recv(m_socket, &byte, 1, MSG_PEEK);
    // Idle and healthy: nothing to read yet. Anything else is a close, a reset or stray bytes.
    return !(n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK);
}

// Zero as deadline means none is set, and every wait then gets the full m_iTimeOut.
int HPTCPPullAgent::WaitMs() const
{
    if (m_ullDeadline == 0)
        return SocketIo::SecondsToMs(m_iTimeOut);
    return SocketIo::RemainingMs(m_ullDeadline);
}

bool HPTCPPullAgent::IsIPv4Text(const char* text)
{
    return SocketIo::IsIPv4Text(text);
}

int HPTCPPullAgent::GetContentLength(const std::string& text, int* contentLength)
{
    // A lock of its own, because Exchange calls this while m_requestLock is already held.
    CAttachCritical guard(m_headerLock);
    return SocketIo::GetContentLength(text, contentLength);
}

int HPTCPPullAgent::thread_init(const char* serverIp, unsigned short port)
{
    return Connect(serverIp, port, 0);
}

// With deadline 0 the waits are bounded one by one: at a time-out of 5 seconds the connect and the
// TLS handshake may each take 5. Any earlier connection is closed first, even if the new connect
// then fails.
int HPTCPPullAgent::Connect(const char* serverIp, unsigned short port, ULONGLONG deadline)
{
    CAttachCritical guard(m_requestLock);
    CloseConnection();
    m_ullDeadline = deadline;
    const int rc = ConnectLocked(serverIp, port);
    m_ullDeadline = 0;
    return rc;
}

int HPTCPPullAgent::ConnectLocked(const char* serverIp, unsigned short port)
{
    const std::string server = serverIp ? serverIp : "";
    m_socket = SocketIo::CreateTcpSocket();
    if (m_socket == INVALID_SOCKET) {
        // Saved before anything else runs, since the logging call may change errno.
        const int error = errno;
        if (m_iLogFlag)
            QIVO_LOGE("HPTCPPullAgent", "HPTCPPullAgent::thread_init", "thread_init fdTmp:%d error:%d ,ServerIP:%s  %s\r\n",
                      -1, error, server.c_str(), strerror(error));
        return QIVO_ERR_NET_SOCKET;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (SocketIo::ResolveHost(server.c_str(), &address.sin_addr) != 0) {
        SocketIo::CloseSocket(m_socket);
        m_lLastResult = QIVO_ERR_NET_RESOLVE;
        return QIVO_ERR_NET_RESOLVE;
    }
    const BOOL one = TRUE;
    setsockopt(m_socket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof(one));
    SocketIo::SetLingerReset(m_socket);
    // Lets connect return at once, so the wait below, and not the system's own connect time-out,
    // bounds the attempt. Its result is not read: success and failure both show in the wait and in
    // ConnectError.
    SocketIo::SetNonBlocking(m_socket, true);
    connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address));

    int sets = 0;
    const int ready = SocketIo::WaitSocket(m_socket, SocketIo::kWrite | SocketIo::kExcept, WaitMs(), &sets);
    const int soError = SocketIo::ConnectError(m_socket);
    // Writable alone does not prove a connection, since a refused connect can be reported as
    // writable too; the pending error has to be 0 as well.
    if (ready == 1 && (sets & SocketIo::kWrite) && soError == 0) {
        m_lLastResult = 0;
    } else if (ready == 0) {
        QIVO_LOGE("HPTCPPullAgent", "HPTCPPullAgent::thread_init", "thread_init select timeout error:%d\r\n",
                  QIVO_ERR_NET_TIMEOUT);
        m_lLastResult = QIVO_ERR_NET_TIMEOUT;
    } else {
        QIVO_LOGE("HPTCPPullAgent", "HPTCPPullAgent::thread_init", "thread_init select error:%d\r\n",
                  QIVO_ERR_NET_CONNECT);
        m_lLastResult = QIVO_ERR_NET_CONNECT;
    }
    if (m_lLastResult == 0 && m_bTls) {
        // The handshake completes here so that a refused certificate fails the connect.
        m_pCtx = QivoTlsSettings::CreateClientContext();
        // The session gets the server text as it was passed in, not the resolved address. If none
        // can be created, the result counts as a failed handshake.
        m_pSsl = QivoTlsSettings::CreateSession(m_pCtx, GetSocket(), server);
        int sslError = 0;
        const int hs = m_pSsl ? QivoTlsSettings::Handshake(m_pSsl, GetSocket(), WaitMs(), &sslError) : 0;
        if (hs != 1)
            m_lLastResult = hs == -2 ? QIVO_ERR_NET_TIMEOUT : QIVO_ERR_TLS_HANDSHAKE;
    }
    // After any failure no half-made session or socket remains, which is what IsBroken and
    // Exchange test for.
    if (m_lLastResult != 0)
        CloseConnection();
    // Kept apart from m_lLastResult, which each request overwrites, so that later requests can
    // still report why the connect failed.
    m_lConnectResult = m_lLastResult;
    m_strServerIP = server;
    m_usServerPort = port;
    return m_lLastResult;
}

// Tests whether a server accepts connections, on a socket of its own that is closed either way, so
// the agent's connection is not touched. Returns 0 when connected and -1 otherwise.
int HPTCPPullAgent::createTestSocket(const char* serverIp, unsigned short port)
{
    SOCKET s = SocketIo::CreateTcpSocket();
    if (s == INVALID_SOCKET) {
        QIVO_LOGE("HPTCPPullAgent", "HPTCPPullAgent::createTestSocket", "socket %s\n", strerror(errno));
        return -1;
    }
    SocketIo::SetLingerReset(s);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    int rc = -1;
    // Only an IPv4 text is tried; there is no name lookup here.
    if (serverIp && SocketIo::IsIPv4Text(serverIp) && SocketIo::ResolveHost(serverIp, &address.sin_addr) == 0) {
        // Non-blocking connect bounded by the agent's time-out, so the test cannot hang.
        SocketIo::SetNonBlocking(s, true);
        // A connect may finish at once; otherwise "would block" means it is under way, and any
        // other error leaves rc at -1.
        if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            rc = 0;
        } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
            int sets = 0;
            if (SocketIo::WaitSocket(s, SocketIo::kWrite | SocketIo::kExcept, SocketIo::SecondsToMs(m_iTimeOut),
                                     &sets) == 1 &&
                (sets & SocketIo::kWrite) && SocketIo::ConnectError(s) == 0)
                rc = 0;
        }
    }
    SocketIo::CloseSocket(s);
    return rc;
}

int HPTCPPullAgent::Recv(int fd, char* buffer, int size, int* count)
{
    // Within a request nothing is added to the wait, so it ends by the deadline.
    return SocketIo::RecvChunk(SocketIo::FromInt(fd), buffer, size, WaitMs() + (m_ullDeadline ? 0 : 1), count, false);
}

int HPTCPPullAgent::Send(int fd, const unsigned char* data, int length)
{
    return SocketIo::SendAll(SocketIo::FromInt(fd), data, length, WaitMs());
}

int HPTCPPullAgent::SslRecv(SSL* ssl, char* buffer, int size, int* count)
{
    *count = 0;
    // Fixed before the loop, so repeated partial records share one wait. During a request it
    // matches the time the request has left.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(WaitMs());
    for (;;) {
        const int rc = SSL_read(ssl, buffer, size);
        if (rc > 0) {
            *count = rc;
            return 0;
        }
        const int error = SSL_get_error(ssl, rc);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            const int left = SocketIo::RemainingMs(deadline);
            const int sets = error == SSL_ERROR_WANT_WRITE ? SocketIo::kWrite : SocketIo::kRead;
            // Waits on the agent's own socket, so ssl has to be the session of this connection.
            if (left > 0 && SocketIo::WaitSocket(m_socket, sets, left) == 1)
                continue;
            return QIVO_ERR_NET_RECV_TIMEOUT;
        }
        printf("ssl recv error:%d\n", error);
        return QIVO_ERR_TLS_READ;
    }
}

int HPTCPPullAgent::SslSend(SSL* ssl, const unsigned char* data, int length)
{
    int sslError = 0;
    return QivoTlsSettings::WriteAll(ssl, GetSocket(), data, length, WaitMs(), &sslError) == 0
               ? 0
               : QIVO_ERR_TLS_WRITE;
}

int HPTCPPullAgent::C2SCommunication(const SocketRequest& request, SocketReply& reply, ULONGLONG deadline)
{
    CAttachCritical guard(m_requestLock);
    // A deadline of 0 becomes m_iTimeOut from now, so sending and all receives share one budget,
    // unlike the separate waits of a connect without a deadline.
    m_ullDeadline = SocketIo::DeadlineOf(deadline, m_iTimeOut);
    const int rc = Exchange(request, reply);
    m_ullDeadline = 0;
    // A connection whose exchange failed may still get the late reply: it never carries another request.
    if (rc != 0)
        CloseConnection();
    // After a failure there is no reconnect here. The next request finds no socket and ends in
    // QIVO_ERR_NET_SEND, or in the connect's own code if that had failed, until Connect succeeds.
    return m_lLastResult = rc;
}

// Runs with m_requestLock held and m_ullDeadline set by C2SCommunication. The reply is emptied
// first, so a failed request does not show an earlier one's text.
int HPTCPPullAgent::Exchange(const SocketRequest& request, SocketReply& reply)
{
    reply.strMemoryBufferLength = 0;
    reply.iDataPos = 0;
    reply.iDataLen = 0;
    reply.strMemoryBuffer.clear();
    const bool tls = m_bTls && m_pSsl;
    // A connection that could not be made fails the request with the connect's code.
    if (m_socket == INVALID_SOCKET || (m_bTls && !m_pSsl))
        return m_lConnectResult != 0 ? m_lConnectResult : QIVO_ERR_NET_SEND;

    int rc = tls ? SslSend(m_pSsl, request.pbData, request.lDataSize)
                 : Send(GetSocket(), request.pbData, request.lDataSize);
    if (rc != 0)
        return rc;

    // One receive buffer for the connection's life: a request allocates and clears nothing.
    if (m_chunk.size() < static_cast<size_t>(kChunk))
        m_chunk.resize(kChunk);
    std::vector<char>& chunk = m_chunk;
    SocketIo::ReplyEnd end;
    int total = 0;
    bool needTotal = true;
    for (;;) {
        // Ends the loop on time even when each receive keeps bringing a few bytes, or returns none
        // without an error.
        if (WaitMs() == 0)
            return QIVO_ERR_NET_RECV_TIMEOUT;
        int count = 0;
        rc = tls ? SslRecv(m_pSsl, chunk.data(), kChunk, &count) : Recv(GetSocket(), chunk.data(), kChunk, &count);
        // An error that comes with bytes is not final yet: the bytes are stored first, as they may
        // complete the reply.
        if (count == 0 && rc != 0)
            return rc;
        reply.strMemoryBuffer.append(chunk.data(), static_cast<size_t>(count));
        reply.strMemoryBufferLength += count;
        if (needTotal) {
            total = GetContentLength(reply.strMemoryBuffer, nullptr);
            // A long reply is read into room made once, not grown by doubling.
            if (total > 0)
                reply.strMemoryBuffer.reserve(std::min(total, kMaxReserve));
        }
        if (end.Complete(reply.strMemoryBuffer, total))
            return 0;
        // Asks for another look at the length while it is unknown or already exceeded. With 40
        // bytes of a head and total -1, -1 < 40 holds; with total 5000 and 1500 bytes it does not,
        // and the length stands.
        needTotal = total != 0 && total < static_cast<int>(reply.strMemoryBuffer.size());
        if (needTotal)
            rc = QIVO_ERR_NET_RECV;
        if (rc != 0 && rc != QIVO_ERR_NET_RECV)
            return rc;
        // Stops a peer that sends without end and never completes a head.
        if (total == -1 && reply.strMemoryBuffer.size() > SocketIo::kMaxHeadBytes)
            return QIVO_ERR_NET_RECV;
    }
}
