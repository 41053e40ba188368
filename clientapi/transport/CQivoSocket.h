// One client connection to the signing server over TCP or TLS: a one-shot request (SendRequest) or
// requests on a kept-alive connection (SendRequestKeepAlive, used by the socket pool).
#pragma once

#include <atomic>
#include <string>

#include "clientapi/codec/QivoCritical.h"
#include "clientapi/records/SocketReply.h"
#include "clientapi/records/SocketRequest.h"
#include "platform/types.h"
#include "platform/winsock.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

class CQivoSocket {
public:
    explicit CQivoSocket(bool bTls);
    virtual ~CQivoSocket();
    CQivoSocket(const CQivoSocket&) = delete;
    CQivoSocket& operator=(const CQivoSocket&) = delete;

    int Connect(const char* host, unsigned short port);
    int ConnectServer(const char* host, unsigned short port, int keepTime, int keepIntvl, int keepCount, int timeOut,
                      int flag);
    static bool IsIPv4Text(const char* text);

    int SendData(const BYTE* data, int length);
    int SendDataKeepAlive(const BYTE* data, int length);
    int SslSendData(SSL* ssl, const BYTE* data, int length);
    int Recv(char* buffer, int size, int* count);
    int RecvKeepAlive(char* buffer, int size, int* count);
    int SslRecv(SSL* ssl, char* buffer, int size, int* count);
    static int GetContentLength(const std::string& text, int* contentLength);

    int RecvResponse(SocketReply& reply);
    int SslRecvResponse(SSL* ssl, SocketReply& reply);
    int RecvResponseKeepAlive(SocketReply& reply);

    int SendRequest(const SocketRequest& request, SocketReply& reply, int timingOn, const char* logFolder,
                    int sizeLimitMiB);
    int SendRequestKeepAlive(const SocketRequest& request, SocketReply& reply, int keepTime, int keepIntvl,
                             int keepCount, int timeOut, int flag, int unused1 = 0, int unused2 = 0, int unused3 = 0);

    void StartTiming();
    int WriteTimingLog(const char* logFolder, int stage, int code, DWORD startTick);
    static std::string GetTimeText(bool fileNameForm);
    void CloseSocket();

    int GetOneShotSocket() const { return m_socket == INVALID_SOCKET ? -1 : static_cast<int>(m_socket); }
    int GetKeepAliveSocket() const { return m_keepSocket == INVALID_SOCKET ? -1 : static_cast<int>(m_keepSocket); }
    void CloseKeepAliveSocket();
    int GetReceiveChunkSize() const { return m_iRecvChunk; }
    DWORD GetLastElapsed() const { return m_dwLastElapsed; }

    // Reserved by a socket pool user: 0 free, 1 in use (set under the pool's lock).
    std::atomic<int> m_iInUse{0};
    // Timing log settings, set by socket pool users before SendRequestKeepAlive.
    int m_iTimingOn = 0;
    std::string m_strLogPath;
    int m_iLogSize = 10;

private:
    int OpenSocket(SOCKET& s, const char* host, unsigned short port, bool keepAlive);
    static void ResetReply(SocketReply& reply);
    void AppendChunk(SocketReply& reply, const char* data, int count);

    int m_iTimeOut = 120;
    int m_iRecvChunk = 4096;
    bool m_bTls;
    SSL_CTX* m_pCtx = nullptr;
    SSL* m_pSsl = nullptr;
    CQivoCritical m_lock;
    SOCKET m_socket = INVALID_SOCKET;
    SOCKET m_keepSocket = INVALID_SOCKET;
    DWORD m_dwStartTick = 0;
    DWORD m_dwLastElapsed = 0;
};
