// One client connection to the signing server over TCP or TLS: a one-shot request (SendRequest) or
// requests on a kept-alive connection (SendRequestKeepAlive, used by the socket pool).
#pragma once

#include <atomic>
#include <string>

#include "clientapi/codec/QivoCritical.h"
#include "clientapi/records/SocketReply.h"
#include "clientapi/records/SocketRequest.h"
#include "clientapi/transport/PoolUseMark.h"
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
    // SendRequest whose every wait ends by deadline (a GetTickCount64 value; 0: iTimeOut from now).
    int SendRequest(const SocketRequest& request, SocketReply& reply, int timingOn, const char* logFolder,
                    int sizeLimitMiB, ULONGLONG deadline);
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

    // The in-use mark of a socket pool's socket: 0 free, 1 in use. Writing 0 is the user's release: a
    // socket that its pool dropped meanwhile (or never kept) is freed then, so the user must not touch
    // it afterwards.
    class InUseMark {
    public:
        explicit InUseMark(CQivoSocket* owner) : m_owner(owner) {}
        InUseMark(const InUseMark&) = delete;
        void operator=(int value);
        int load() const { return m_mark.Legacy() == 1 ? 1 : 0; }
        operator int() const { return load(); }
        PoolUseMark& Mark() { return m_mark; }

    private:
        CQivoSocket* m_owner;
        PoolUseMark m_mark;
    };
    InUseMark m_iInUse{this};
    // Timing log settings, set by socket pool users before SendRequestKeepAlive.
    int m_iTimingOn = 0;
    std::string m_strLogPath;
    int m_iLogSize = 10;

private:
    int OpenSocket(SOCKET& s, const char* host, unsigned short port, bool keepAlive);
    static void ResetReply(SocketReply& reply);
    int SendRequestKeepAliveTls(const SocketRequest& request, SocketReply& reply);
    void AppendChunk(SocketReply& reply, const char* data, int count);
    // Milliseconds a wait may last, and the end of the running request.
    int WaitMs() const;
    ULONGLONG Deadline() const;

    int m_iTimeOut = 120;
    int m_iRecvChunk = 4096;
    bool m_bTls;
    SSL_CTX* m_pCtx = nullptr;
    SSL* m_pSsl = nullptr;
    SSL* m_pKeepSsl = nullptr;   // TLS session of the kept-alive connection
    CQivoCritical m_lock;
    SOCKET m_socket = INVALID_SOCKET;
    SOCKET m_keepSocket = INVALID_SOCKET;
    DWORD m_dwStartTick = 0;
    DWORD m_dwLastElapsed = 0;
    ULONGLONG m_ullDeadline = 0;   // of the running request; 0 none
};
