// Process-wide pool of kept-alive sockets to one server (the older pooled transport); its sockets
// speak TLS when the server was set with TLS.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "clientapi/codec/QivoCritical.h"
#include "clientapi/transport/CQivoSocket.h"

class QivoSocketPool {
public:
    // The process's pool, made at the first call; it lives for the process.
    static QivoSocketPool* GetInstance();

    void SetParams(int maxSocks, int minSocks, int keepTime, int keepInterval, int keepCount, int timeOut, int isLog);
    // A new host, port or TLS switch drops every socket and connects anew.
    void ResetServer(const char* server, unsigned short port, int keepTime, int keepInterval, int keepCount,
                     int timeOut, bool tls = false);
    // Switches TLS for the sockets made from now on; a change drops the sockets made with the other.
    void SetTls(bool tls);
    bool IsTls();
    // A free socket, or a new one, marked in use; null with 3804 or 3815. The caller releases it by
    // writing 0 to m_iInUse; a socket handed out with 3815 is not kept and that release frees it.
    // Closing or resetting the pool never frees a socket in use: its user's release does.
    CQivoSocket* GetASockInMap(int* code);
    CQivoSocket* FindSock(int sock);
    int DeleteSock(CQivoSocket* socket);
    int AddSock(CQivoSocket* socket);
    // 0 added, 1 over the limit, 2 connected before the last reset (not added).
    int AddSock(CQivoSocket* socket, unsigned generation);
    CQivoSocket* CreateSock();
    void FillSocks(int target);
    int closeAllSocks();
    void CloseSocket(CQivoSocket* socket);
    // Drops a socket the map no longer holds: freed now, or at its user's release when in use.
    static void Drop(CQivoSocket* socket);

    int GetSockCount();
    std::string GetServer();
    unsigned short GetPort();

    // Fork handling (the library's fork handler calls these): the forking thread holds the pool's lock
    // while the process forks, and the parent lets it go.
    void BeforeFork();
    void AfterForkInParent();
    // A fork child makes the lock anew and forgets the parent's sockets without closing them: they are
    // the parent's connections. Its first request connects a socket of its own to the same server.
    void AfterForkInChild();

private:
    struct ConnectSettings {
        std::string server;
        unsigned short port = 0;
        int keepTime = 0;
        int keepInterval = 0;
        int keepCount = 0;
        int timeOut = 0;
        bool tls = false;
        unsigned generation = 0;
    };
    ConnectSettings TakeSettings();
    static CQivoSocket* Connect(const ConnectSettings& settings);

    QivoSocketPool() = default;
    ~QivoSocketPool() = default;
    QivoSocketPool(const QivoSocketPool&) = delete;
    QivoSocketPool& operator=(const QivoSocketPool&) = delete;

    int m_iMaxSocks = 1;
    int m_iMinSocks = 1;
    int m_iKeepTime = 10;
    int m_iKeepInterval = 5;
    int m_iKeepCount = 3;
    int m_iTimeOut = 10;
    int m_iIsLog = 0;
    std::map<CQivoSocket*, int> m_mSocks;
    std::string m_strServer;
    unsigned short m_usPort = 0;
    bool m_bTls = false;
    int m_iSockCount = 0;
    unsigned m_uGeneration = 0;   // counts resets; a socket connected before one is not pooled
    CQivoCritical m_lock;
    // A fork child's copies of its parent's sockets, kept untouched.
    std::vector<CQivoSocket*> m_vParentSocks;
};
