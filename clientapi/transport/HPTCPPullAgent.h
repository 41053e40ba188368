// One pooled connection of the pooled transport: connected once, then carries one request after another.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "clientapi/codec/QivoCritical.h"
#include "clientapi/records/SocketReply.h"
#include "clientapi/records/SocketRequest.h"
#include "clientapi/transport/PoolUseMark.h"
#include "platform/types.h"
#include "platform/winsock.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

class HPTCPPullAgent {
public:
    HPTCPPullAgent();
    virtual ~HPTCPPullAgent();
    HPTCPPullAgent(const HPTCPPullAgent&) = delete;
    HPTCPPullAgent& operator=(const HPTCPPullAgent&) = delete;

    int Init();
    int thread_init(const char* serverIp, unsigned short port);
    // thread_init with its waits bounded by deadline (a GetTickCount64 value; 0: the agent's time-out).
    int Connect(const char* serverIp, unsigned short port, ULONGLONG deadline);
    // One request; every wait ends by deadline (0: the agent's time-out from now). A failed or timed-out
    // exchange closes the connection, so a late reply never reaches a later request.
    int C2SCommunication(const SocketRequest& request, SocketReply& reply, ULONGLONG deadline = 0);
    int createTestSocket(const char* serverIp, unsigned short port);
    int GetContentLength(const std::string& text, int* contentLength);
    static bool IsIPv4Text(const char* text);

    int Recv(int fd, char* buffer, int size, int* count);
    int Send(int fd, const unsigned char* data, int length);
    int SslRecv(SSL* ssl, char* buffer, int size, int* count);
    int SslSend(SSL* ssl, const unsigned char* data, int length);

    // Busy mark: -1 new, 0 free, 1 in use. TryAcquire takes a free connection atomically. SetBusy(0) is
    // the user's release: a connection that its pool dropped meanwhile is freed by it, so the caller
    // must not touch the connection afterwards.
    bool TryAcquire() { return m_mark.TryAcquire(); }
    void SetBusy(int value);
    int GetBusy() const { return m_mark.Legacy(); }
    // The user's release (SetBusy(0)).
    void Release();
    // A pool drops the connection: freed now when nobody uses it, else at its user's release.
    static void Drop(HPTCPPullAgent* agent);
    // A connection no pool keeps (a retry connection): in use, and freed by its user's release.
    void OwnedByUser() { m_mark.OwnedByUser(); }
    // True when a pool dropped the connection, or no pool keeps it.
    bool IsRetiredByPool() const { return m_mark.IsRetired(); }
    // True when the connection cannot carry a request as it is: closed, reset, or holding bytes that
    // no request asked for.
    bool IsBroken();

    int GetSocket() const { return m_socket == INVALID_SOCKET ? -1 : static_cast<int>(m_socket); }
    const std::string& GetServerIp() const { return m_strServerIP; }
    unsigned short GetServerPort() const { return m_usServerPort; }
    int GetLastResult() const { return m_lLastResult; }

    int m_iTimeOut = 10;
    int m_iLogFlag = 0;
    bool m_bTls = false;

private:
    void CloseConnection();
    // Milliseconds a wait may last: up to the running exchange's deadline, else the time-out.
    int WaitMs() const;
    int ConnectLocked(const char* serverIp, unsigned short port);
    int Exchange(const SocketRequest& request, SocketReply& reply);

    PoolUseMark m_mark{PoolUseMark::kNew};
    SOCKET m_socket = INVALID_SOCKET;
    std::string m_strServerIP;
    unsigned short m_usServerPort = 0;
    CQivoCritical m_headerLock;
    int m_lLastResult = 0;
    int m_lConnectResult = 0;      // of the last connect
    CQivoCritical m_requestLock;
    SSL* m_pSsl = nullptr;
    SSL_CTX* m_pCtx = nullptr;
    std::vector<char> m_chunk;     // receive buffer, kept between requests
    ULONGLONG m_ullDeadline = 0;   // of the running connect or exchange; 0 none
};
