// One pooled connection of the pooled transport: connected once, then carries one request after another.
#pragma once

#include <atomic>
#include <string>

#include "clientapi/codec/QivoCritical.h"
#include "clientapi/records/SocketReply.h"
#include "clientapi/records/SocketRequest.h"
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
    int C2SCommunication(const SocketRequest& request, SocketReply& reply);
    int createTestSocket(const char* serverIp, unsigned short port);
    int GetContentLength(const std::string& text, int* contentLength);
    static bool IsIPv4Text(const char* text);

    int Recv(int fd, char* buffer, int size, int* count);
    int Send(int fd, const unsigned char* data, int length);
    int SslRecv(SSL* ssl, char* buffer, int size, int* count);
    int SslSend(SSL* ssl, const unsigned char* data, int length);

    // Busy mark: -1 new, 0 free, 1 in use. TryAcquire takes a free connection atomically.
    bool TryAcquire();
    void SetBusy(int value) { m_iBusy.store(value); }
    int GetBusy() const { return m_iBusy.load(); }

    int GetSocket() const { return m_socket == INVALID_SOCKET ? -1 : static_cast<int>(m_socket); }
    const std::string& GetServerIp() const { return m_strServerIP; }
    unsigned short GetServerPort() const { return m_usServerPort; }
    int GetLastResult() const { return m_lLastResult; }

    int m_iTimeOut = 10;
    int m_iLogFlag = 0;
    bool m_bTls = false;

private:
    void CloseConnection();

    std::atomic<int> m_iBusy{-1};
    SOCKET m_socket = INVALID_SOCKET;
    std::string m_strServerIP;
    unsigned short m_usServerPort = 0;
    CQivoCritical m_headerLock;
    int m_lLastResult = 0;
    CQivoCritical m_requestLock;
    SSL* m_pSsl = nullptr;
    SSL_CTX* m_pCtx = nullptr;
};
