/*
 * Sends a framed request to a server and collects the reply, over either of two connections held
 * by one object: a one-shot socket opened anew by each SendRequest, and a kept-alive socket that
 * SendRequestKeepAlive reuses. Both start as a non-blocking connect in OpenSocket; the caller
 * waits for it, sends, and reads until ReplyEnd accepts the text. With TLS, an SSL session made
 * after the connect carries the same steps. A request stores its end in m_ullDeadline, from which
 * WaitMs and Deadline derive the waits, so its stages share one time budget.
 */
#include "clientapi/transport/CQivoSocket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "clientapi/codec/AttachCritical.h"
#include "clientapi/transport/QivoTimingLog.h"
#include "clientapi/transport/QivoTlsSettings.h"
#include "clientapi/transport/SocketIo.h"
#include "clientapi/transport/TransportCodes.h"
#include "platform/clock.h"
#include "platform/winsock.h"

namespace {

// Each wait takes whatever has arrived, up to this much, so a long reply costs few waits.
constexpr int kPlainChunk = 64 * 1024;

// A port text as a number; 0 when it is not a port.
unsigned short PortOf(const std::string& text)
{
    char* end = nullptr;
    const long value = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 1 || value > 65535)
        return 0;
    return static_cast<unsigned short>(value);
}

// Clears the deadline of a request when the request ends.
struct DeadlineScope {
    explicit DeadlineScope(ULONGLONG& deadline) : m_deadline(deadline) {}
    ~DeadlineScope() { m_deadline = 0; }
    ULONGLONG& m_deadline;
};

}  // namespace

// One context serves both the one-shot and the kept-alive session. Without TLS it stays null and
// the SSL members are not used by the request methods.
CQivoSocket::CQivoSocket(bool bTls) : m_bTls(bTls)
{
    if (m_bTls) {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        m_pCtx = QivoTlsSettings::CreateClientContext();
    }
}

// The sessions go before the context they were made from and before the sockets whose descriptors
// they use.
CQivoSocket::~CQivoSocket()
{
    if (m_pSsl)
        SSL_free(m_pSsl);
    if (m_pKeepSsl)
        SSL_free(m_pKeepSsl);
    if (m_pCtx)
        SSL_CTX_free(m_pCtx);
    SocketIo::CloseSocket(m_socket);
    SocketIo::CloseSocket(m_keepSocket);
}

// Release tells whether the pool has already let go of the socket. The delete then also destroys
// this mark, which is a member of the owner, so nothing may follow it, and a socket used this way
// must come from new.
void CQivoSocket::InUseMark::operator=(int value)
{
    if (value != 0)
        m_mark.MarkBusy();
    else if (m_mark.Release())
        delete m_owner;
}

bool CQivoSocket::IsIPv4Text(const char* text)
{
    return SocketIo::IsIPv4Text(text);
}

int CQivoSocket::GetContentLength(const std::string& text, int* contentLength)
{
    return SocketIo::GetContentLength(text, contentLength);
}

std::string CQivoSocket::GetTimeText(bool fileNameForm)
{
    return QivoTimingLog::GetTimeText(fileNameForm);
}

// A return of 0 means the connect was started, not that it succeeded. Each failure after the
// socket is created closes it again, so the caller gets either a socket with a connect under way
// or an error code.
int CQivoSocket::OpenSocket(SOCKET& s, const char* host, unsigned short port, bool keepAlive)
{
    // Any earlier connection in this slot ends here, so each one-shot request starts on a fresh
    // socket.
    SocketIo::CloseSocket(s);
    if (!SocketIo::StartWinsock())
        return QIVO_ERR_NET_INIT;
    s = SocketIo::CreateTcpSocket();
    if (s == INVALID_SOCKET)
        return QIVO_ERR_NET_SOCKET;
    if (!keepAlive)
        SocketIo::SetLingerReset(s);
    const BOOL one = TRUE;
    if (keepAlive)
        setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof(one));
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof(one)) == SOCKET_ERROR) {
        SocketIo::CloseSocket(s);
        return QIVO_ERR_NET_REUSEADDR;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (SocketIo::ResolveHost(host, &address.sin_addr) != 0) {
        SocketIo::CloseSocket(s);
        return QIVO_ERR_NET_RESOLVE;
    }
    int rcvbuf = 0;
    int length = sizeof(rcvbuf);
    // The system's receive buffer size becomes the chunk size of the TLS and kept-alive readers,
    // which raise it to at least 4096. If the query fails, the former value stays.
    if (getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&rcvbuf), &length) == 0 && rcvbuf > 0)
        m_iRecvChunk = rcvbuf;
    // Non-blocking mode has to come before connect, or connect could block far beyond the
    // request's time-out. The result of connect is not read, since "in progress" is the normal
    // answer; callers learn the outcome from WaitSocket and ConnectError.
    SocketIo::SetNonBlocking(s, true);
    connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    return 0;
}

int CQivoSocket::Connect(const char* host, unsigned short port)
{
    return OpenSocket(m_socket, host, port, false);
}

// Opens the kept-alive connection and waits until it is usable. It can be called directly or from
// SendRequestKeepAlive; keepCount and flag have no effect.
int CQivoSocket::ConnectServer(const char* host, unsigned short port, int keepTime, int keepIntvl, int keepCount,
                               int timeOut, int flag)
{
    (void)keepCount;
    (void)flag;
    const int rc = OpenSocket(m_keepSocket, host, port, true);
    if (rc != 0)
        return rc;
    tcp_keepalive values{};
    values.onoff = 1;
    // The structure takes milliseconds and the arguments are seconds: 7 becomes 7000, and 0 or a
    // negative value is raised to 1 second. The call's result is not checked, so a refused tuning
    // does not fail the connect.
    values.keepalivetime = static_cast<ULONG>(std::max(1, keepTime)) * 1000;
    values.keepaliveinterval = static_cast<ULONG>(std::max(1, keepIntvl)) * 1000;
    DWORD returned = 0;
    WSAIoctl(m_keepSocket, SIO_KEEPALIVE_VALS, &values, sizeof(values), nullptr, 0, &returned, nullptr, nullptr);
    // Inside a request the shorter of timeOut and the time left counts: with timeOut 5 and 2000 ms
    // left, the wait is 2000 ms. Outside a request there is no deadline, and the full time-out
    // applies.
    const int ready = SocketIo::WaitSocket(m_keepSocket, SocketIo::kRead | SocketIo::kWrite | SocketIo::kExcept,
                                           m_ullDeadline ? std::min(SocketIo::SecondsToMs(timeOut), WaitMs())
                                                         : SocketIo::SecondsToMs(timeOut));
    // A refused or failed connect is ready too: its pending error tells it from a connection.
    if (ready == 1 && SocketIo::ConnectError(m_keepSocket) == 0)
        return 0;
    SocketIo::CloseSocket(m_keepSocket);
    return ready == 0 ? QIVO_ERR_NET_TIMEOUT : QIVO_ERR_NET_CONNECT;
}

int CQivoSocket::SendData(const BYTE* data, int length)
{
    return SocketIo::SendAll(m_socket, data, length, WaitMs());
}

int CQivoSocket::SendDataKeepAlive(const BYTE* data, int length)
{
    return SocketIo::SendAll(m_keepSocket, data, length, WaitMs());
}

// Every failed write, a time-out included, comes back as QIVO_ERR_TLS_WRITE; the SSL error is
// printed when there is one.
int CQivoSocket::SslSendData(SSL* ssl, const BYTE* data, int length)
{
    int sslError = 0;
    const int rc = QivoTlsSettings::WriteAll(ssl, SSL_get_fd(ssl), data, length, WaitMs(), &sslError);
    if (rc == 0)
        return 0;
    if (sslError != 0)
        printf("sswrite error: %d\n", sslError);
    return QIVO_ERR_TLS_WRITE;
}

int CQivoSocket::Recv(char* buffer, int size, int* count)
{
    return SocketIo::RecvChunk(m_socket, buffer, size, WaitMs(), count, false);
}

int CQivoSocket::RecvKeepAlive(char* buffer, int size, int* count)
{
    StartTiming();
    *count = 0;
    const int rc = SocketIo::RecvChunk(m_keepSocket, buffer, size, WaitMs(), count, true);
    // Only a wait that ran out is logged as a failure of this stage. When the wait succeeded and
    // the read then failed, the log gets 0 and the caller still gets the real code.
    const bool waitFailed = rc == QIVO_ERR_NET_RECV_TIMEOUT;
    WriteTimingLog(m_strLogPath.c_str(), QivoTimingLog::kSelectRead, waitFailed ? rc : 0, m_dwStartTick);
    return rc;
}

int CQivoSocket::SslRecv(SSL* ssl, char* buffer, int size, int* count)
{
    *count = 0;
    // Taken once before the loop, so a peer that trickles partial records cannot stretch the wait
    // beyond it.
    const ULONGLONG deadline = Deadline();
    for (;;) {
        // Reading comes before waiting because the session may already hold decrypted bytes; the
        // socket would show nothing to read for those and the wait would run out.
        const int rc = SSL_read(ssl, buffer, size);
        if (rc > 0) {
            *count = rc;
            return 0;
        }
        const int error = SSL_get_error(ssl, rc);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            // TLS may have to write before it can go on reading, so the direction of the wait
            // follows the error and not the direction of the call.
            const int sets = error == SSL_ERROR_WANT_WRITE ? SocketIo::kWrite : SocketIo::kRead;
            const int left = SocketIo::RemainingMs(deadline);
            if (left > 0 && SocketIo::WaitSocket(static_cast<SOCKET>(SSL_get_fd(ssl)), sets, left) == 1)
                continue;
            return QIVO_ERR_NET_RECV_TIMEOUT;
        }
        printf("ssl recv error:%d\n", error);
        return QIVO_ERR_TLS_READ;
    }
}

// Called after the request is sent and before the first read, so that the text and
// strMemoryBufferLength start together at zero and AppendChunk keeps them equal.
void CQivoSocket::ResetReply(SocketReply& reply)
{
    reply.strMemoryBufferLength = 0;
    reply.iDataPos = 0;
    reply.iDataLen = 0;
    reply.strMemoryBuffer.clear();
}

void CQivoSocket::AppendChunk(SocketReply& reply, const char* data, int count)
{
    reply.strMemoryBuffer.append(data, static_cast<size_t>(count));
    reply.strMemoryBufferLength += count;
}

// Reads the plain one-shot reply. The bytes of a chunk are stored before its code is judged, so a
// reply whose last bytes arrive together with an error still counts as complete.
int CQivoSocket::RecvResponse(SocketReply& reply)
{
    std::vector<char> chunk(kPlainChunk);
    const ULONGLONG deadline = Deadline();
    int total = 0;
    SocketIo::ReplyEnd end;
    bool needTotal = true;
    for (;;) {
        int count = 0;
        const int rc = SocketIo::RecvChunk(m_socket, chunk.data(), kPlainChunk,
                                           SocketIo::RemainingMs(deadline),
                                           &count, false);
        if (count == 0 && rc != 0)
            return rc;
        AppendChunk(reply, chunk.data(), count);
        if (needTotal)
            total = SocketIo::GetContentLength(reply.strMemoryBuffer, nullptr);
        // -1 means no verdict yet. Completeness is tested first and so wins over a passed
        // deadline. QIVO_ERR_NET_RECV that came with data is not final either: the next read
        // decides. The last test bounds how much is gathered while the length is still unknown.
        int result = -1;
        if (end.Complete(reply.strMemoryBuffer, total))
            result = 0;
        else if (rc != 0 && rc != QIVO_ERR_NET_RECV)
            result = rc;
        else if (SocketIo::RemainingMs(deadline) == 0)
            result = QIVO_ERR_NET_RECV_TIMEOUT;
        else if (total == -1 && reply.strMemoryBuffer.size() > SocketIo::kMaxHeadBytes)
            result = QIVO_ERR_NET_RECV;
        if (result >= 0) {
            CloseSocket();
            return result;
        }
        // Decides whether the length is looked up again. With 100 bytes read and total -1, -1 <
        // 100 asks again after the next chunk; with total 5000 and 1500 bytes the length is
        // settled, and long replies are not searched once per chunk.
        needTotal = total != 0 && total < static_cast<int>(reply.strMemoryBuffer.size());
    }
}

int CQivoSocket::SslRecvResponse(SSL* ssl, SocketReply& reply)
{
    const int chunkSize = std::max(m_iRecvChunk, 4096);
    std::vector<char> chunk(static_cast<size_t>(chunkSize));
    const ULONGLONG deadline = Deadline();
    int total = 0;
    SocketIo::ReplyEnd end;
    bool first = true;
    for (;;) {
        int count = 0;
        const int rc = SslRecv(ssl, chunk.data(), chunkSize, &count);
        if (count == 0 && rc != 0)
            return rc;
        AppendChunk(reply, chunk.data(), count);
        // Unlike the two plain readers, this one takes the length from the first chunk and keeps
        // it.
        if (first)
            total = SocketIo::GetContentLength(reply.strMemoryBuffer, nullptr);
        first = false;
        if (end.Complete(reply.strMemoryBuffer, total))
            return 0;
        // More text than the announced total, yet not accepted as complete: with total 300 and 350
        // bytes held, further reading cannot bring the sizes together.
        if (total != 0 && total < static_cast<int>(reply.strMemoryBuffer.size()))
            return QIVO_ERR_NET_RECV;
        if (SocketIo::RemainingMs(deadline) == 0)
            return QIVO_ERR_NET_RECV_TIMEOUT;
    }
}

int CQivoSocket::RecvResponseKeepAlive(SocketReply& reply)
{
    const int chunkSize = std::max(m_iRecvChunk, 4096);
    std::vector<char> chunk(static_cast<size_t>(chunkSize));
    const ULONGLONG deadline = Deadline();
    int total = 0;
    SocketIo::ReplyEnd end;
    bool needTotal = true;
    for (;;) {
        // Checked on each round because a read may return without bytes and without a fatal code,
        // and the loop then goes on; this test is what ends such a loop.
        if (SocketIo::RemainingMs(deadline) == 0)
            return QIVO_ERR_NET_RECV_TIMEOUT;
        int count = 0;
        const int rc = RecvKeepAlive(chunk.data(), chunkSize, &count);
        if (count == 0) {
            if (rc != 0 && rc != QIVO_ERR_NET_NO_MORE)
                return rc;
            continue;
        }
        AppendChunk(reply, chunk.data(), count);
        if (needTotal)
            total = SocketIo::GetContentLength(reply.strMemoryBuffer, nullptr);
        if (end.Complete(reply.strMemoryBuffer, total))
            return 0;
        // These two codes may come along with bytes and do not spoil them, so reading goes on. The
        // caller closes the connection for the codes that are returned.
        if (rc != 0 && rc != QIVO_ERR_NET_RECV && rc != QIVO_ERR_NET_NO_MORE)
            return rc;
        if (total == -1 && reply.strMemoryBuffer.size() > SocketIo::kMaxHeadBytes)
            return QIVO_ERR_NET_RECV;
        needTotal = total != 0 && total < static_cast<int>(reply.strMemoryBuffer.size());
    }
}

int CQivoSocket::SendRequest(const SocketRequest& request, SocketReply& reply, int timingOn, const char* logFolder,
                             int sizeLimitMiB)
{
    return SendRequest(request, reply, timingOn, logFolder, sizeLimitMiB, 0);
}

int CQivoSocket::SendRequest(const SocketRequest& request, SocketReply& reply, int timingOn, const char* logFolder,
                             int sizeLimitMiB, ULONGLONG deadline)
{
    // Serializes one-shot requests on this object. It is declared before the scope below and so
    // released after it: the deadline is cleared while the lock is still held.
    CAttachCritical guard(m_lock);
    m_iTimeOut = request.iTimeOut;
    m_ullDeadline = SocketIo::DeadlineOf(deadline, m_iTimeOut);
    const DeadlineScope scope(m_ullDeadline);
    // Cleared before the connect so that a failed connect does not leave the text of an earlier
    // reply behind.
    reply.strMemoryBuffer.clear();
    m_iTimingOn = timingOn;
    m_strLogPath = logFolder ? logFolder : "";
    m_iLogSize = sizeLimitMiB;
    StartTiming();

    const unsigned short port = PortOf(request.strPort);
    if (port == 0)
        return QIVO_ERR_NET_RESOLVE;
    int rc = Connect(request.strHost.c_str(), port);
    if (rc != 0)
        return rc;

    int sets = 0;
    const int ready = SocketIo::WaitSocket(m_socket, SocketIo::kWrite | SocketIo::kExcept,
                                           WaitMs(), &sets);
    // Some systems report a failed connect as writable, so the pending error is checked too. Such
    // a connect yields QIVO_ERR_NET_TIMEOUT here, whereas ConnectServer reports
    // QIVO_ERR_NET_CONNECT for it; a failed wait gives the connect code.
    if (ready != 1 || !(sets & SocketIo::kWrite) || SocketIo::ConnectError(m_socket) != 0) {
        // A refused or failed connect never becomes ready for a request.
        rc = ready == SOCKET_ERROR ? QIVO_ERR_NET_CONNECT : QIVO_ERR_NET_TIMEOUT;
        WriteTimingLog(m_strLogPath.c_str(), QivoTimingLog::kSelectWrite, rc, m_dwStartTick);
        CloseSocket();
        return rc;
    }

    if (m_bTls) {
        // A session belongs to one connection. The previous request's session is still held at
        // this point and is replaced together with its socket.
        if (m_pSsl)
            SSL_free(m_pSsl);
        m_pSsl = QivoTlsSettings::CreateSession(m_pCtx, GetOneShotSocket(), request.strHost);
        if (!m_pSsl) {
            printf("ssl conn error: %d\n", 0);
            return QIVO_ERR_TLS_HANDSHAKE;
        }
        int sslError = 0;
        // Three failures are told apart: 0 is a failed handshake, -2 means the time ran out, and
        // any other negative result passes sslError on as the return code. The wait is what the
        // connect left of the budget.
        const int hs = QivoTlsSettings::Handshake(m_pSsl, GetOneShotSocket(), WaitMs(), &sslError);
        if (hs == 0) {
            printf("ssl conn error: %d\n", sslError);
            return QIVO_ERR_TLS_HANDSHAKE;
        }
        if (hs == -2)
            return QIVO_ERR_NET_TIMEOUT;
        if (hs < 0)
            return sslError;
        rc = SslSendData(m_pSsl, request.pbData, request.lDataSize);
        if (rc != 0)
            return rc;
        ResetReply(reply);
        return SslRecvResponse(m_pSsl, reply);
    }

    rc = SendData(request.pbData, request.lDataSize);
    if (rc != 0) {
        WriteTimingLog(m_strLogPath.c_str(), QivoTimingLog::kSend, rc, m_dwStartTick);
        return rc;
    }
    ResetReply(reply);
    return RecvResponse(reply);
}

// Takes its time-out from the parameter, not from request.iTimeOut. No lock is taken here, unlike
// in SendRequest, so callers must keep to one request at a time on this object.
int CQivoSocket::SendRequestKeepAlive(const SocketRequest& request, SocketReply& reply, int keepTime, int keepIntvl,
                                      int keepCount, int timeOut, int flag, int, int, int)
{
    StartTiming();
    m_iTimeOut = timeOut;
    m_ullDeadline = GetTickCount64() + static_cast<ULONGLONG>(SocketIo::SecondsToMs(m_iTimeOut));
    const DeadlineScope scope(m_ullDeadline);
    const char* folder = m_strLogPath.c_str();
    // An open connection from an earlier request is reused, and then the host, port and keep-alive
    // arguments of this call are not looked at.
    if (m_keepSocket == INVALID_SOCKET) {
        const unsigned short port = PortOf(request.strPort);
        const int rc = port == 0 ? QIVO_ERR_NET_RESOLVE
                                 : ConnectServer(request.strHost.c_str(), port, keepTime, keepIntvl, keepCount,
                                                 timeOut, flag);
        if (rc != 0) {
            WriteTimingLog(folder, QivoTimingLog::kConnect, rc, m_dwStartTick);
            return rc;
        }
    }
    WriteTimingLog(folder, QivoTimingLog::kConnect, 0, m_dwStartTick);
    if (m_bTls)
        return SendRequestKeepAliveTls(request, reply);
    StartTiming();

    int sets = 0;
    const int ready = SocketIo::WaitSocket(m_keepSocket, SocketIo::kRead | SocketIo::kWrite | SocketIo::kExcept,
                                           WaitMs(), &sets);
    if (ready != 1)
        WriteTimingLog(folder, QivoTimingLog::kSelectWrite, ready == 0 ? QIVO_ERR_NET_TIMEOUT : QIVO_ERR_NET_CONNECT,
                       m_dwStartTick);
    // Before the request goes out the server owes nothing, so a readable socket means a close, an
    // error or leftover bytes. An idle connection that the server has closed shows up as readable
    // and writable at once and ends in QIVO_ERR_NET_CONNECT, before anything is sent.
    const bool readable = ready == 1 && (sets & (SocketIo::kRead | SocketIo::kExcept));
    const bool writable = ready == 1 && (sets & SocketIo::kWrite);
    // A connection that failed here may still deliver a late or stray reply: it carries no further
    // request, and the next request on this object connects anew.
    int rc = 0;
    if (readable && writable) {
        rc = QIVO_ERR_NET_CONNECT;
        WriteTimingLog(folder, QivoTimingLog::kSelectWrite, rc, m_dwStartTick);
    } else if (!writable) {
        rc = QIVO_ERR_NET_SEND;
        WriteTimingLog(folder, QivoTimingLog::kSelectWrite, rc, m_dwStartTick);
    } else {
        rc = SendDataKeepAlive(request.pbData, request.lDataSize);
        WriteTimingLog(folder, QivoTimingLog::kSend, rc, m_dwStartTick);
        if (rc == 0) {
            ResetReply(reply);
            StartTiming();
            rc = RecvResponseKeepAlive(reply);
            WriteTimingLog(folder, QivoTimingLog::kRecv, rc, m_dwStartTick);
        }
    }
    if (rc != 0)
        CloseKeepAliveSocket();
    return rc;
}

// The kept-alive connection with TLS, with the one-shot path's TLS settings: the session is made on
// the first request of a connection and kept with it.
int CQivoSocket::SendRequestKeepAliveTls(const SocketRequest& request, SocketReply& reply)
{
    int rc = 0;
    if (!m_pKeepSsl) {
        m_pKeepSsl = QivoTlsSettings::CreateSession(m_pCtx, GetKeepAliveSocket(), request.strHost);
        int sslError = 0;
        // A session that could not be created counts as result 0, a failed handshake. Only 1 lets
        // the request go on.
        const int hs = m_pKeepSsl ? QivoTlsSettings::Handshake(m_pKeepSsl, GetKeepAliveSocket(), WaitMs(), &sslError)
                                  : 0;
        if (hs != 1)
            rc = hs == -2 ? QIVO_ERR_NET_TIMEOUT : QIVO_ERR_TLS_HANDSHAKE;
    }
    if (rc == 0)
        rc = SslSendData(m_pKeepSsl, request.pbData, request.lDataSize);
    if (rc == 0) {
        ResetReply(reply);
        rc = SslRecvResponse(m_pKeepSsl, reply);
    }
    // This also frees a session whose handshake failed. If it stayed, the next request would find
    // m_pKeepSsl set and skip the handshake on its new connection.
    if (rc != 0)
        CloseKeepAliveSocket();
    return rc;
}

// With a time-out of 5 seconds, a request that has used 3 has 2000 ms left for its next wait.
// Outside a request each call gets the full 5000 ms again.
int CQivoSocket::WaitMs() const
{
    if (m_ullDeadline == 0)
        return SocketIo::SecondsToMs(m_iTimeOut);
    return SocketIo::RemainingMs(m_ullDeadline);
}

// During a request this is the request's own end, so nested readers agree on it; otherwise it is
// counted from now.
ULONGLONG CQivoSocket::Deadline() const
{
    return SocketIo::DeadlineOf(m_ullDeadline, m_iTimeOut);
}

void CQivoSocket::StartTiming()
{
    if (m_iTimingOn)
        m_dwStartTick = GetTickCount();
}

int CQivoSocket::WriteTimingLog(const char* logFolder, int stage, int code, DWORD startTick)
{
    if (!m_iTimingOn)
        return 0;
    // Unsigned subtraction stays right when the 32-bit tick count wraps: from 0xFFFFFFF0 to 0x10
    // gives 32 ms. With timing off, the last elapsed value is left as it was.
    m_dwLastElapsed = GetTickCount() - startTick;
    return QivoTimingLog::Write(logFolder ? logFolder : "", stage, code, m_dwLastElapsed, m_iLogSize);
}

void CQivoSocket::CloseSocket()
{
    SocketIo::CloseSocket(m_socket);
}

// Session and socket go together, and the pointer must become null: that is how the next TLS
// request knows it needs a handshake.
void CQivoSocket::CloseKeepAliveSocket()
{
    if (m_pKeepSsl) {
        SSL_free(m_pKeepSsl);
        m_pKeepSsl = nullptr;
    }
    SocketIo::CloseSocket(m_keepSocket);
}
