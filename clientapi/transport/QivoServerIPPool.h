// Process-wide registry of the pooled transport: one connection pool per server, chosen round robin.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "clientapi/codec/QivoCritical.h"
#include "clientapi/transport/QivoClientConnectionPoolNew.h"
#include "clientapi/transport/ServerAddress.h"

struct ServerEntry {
    std::string strServer;
    QivoClientConnectionPoolNew* pPool = nullptr;   // owned by the registry
};

class QivoServerIPPool {
public:
    static QivoServerIPPool* GetInstance();

    void SetPoolParams(int maxSocks, int minSocks, int keepTime, int keepInterval, int keepCount, int timeOut,
                       int logFlag);
    int ResetServer(const char* server, unsigned short port, int keepTime, int keepInterval, int keepCount,
                    int timeOut, int httpsFlag, int probeFlag);
    void ResetServers(const std::vector<ServerAddress>& servers, int keepTime, int keepInterval, int keepCount,
                      int timeOut, int httpsFlag, int probeFlag);
    void CloseAllServers();
    int GetServerCount() const { return m_iCount.load(); }

    // Connections come back marked busy; the caller sets the mark to 0 when its request is over.
    HPTCPPullAgent* GetASockInMap(int* code);
    HPTCPPullAgent* GetASockInMapBySocketID(int sock);
    // A new connection to the connection's server that no pool keeps (the caller deletes it).
    HPTCPPullAgent* GetRetrySock(HPTCPPullAgent* agent);
    HPTCPPullAgent* checkSocketInMap(HPTCPPullAgent* agent, int index);

    // The pool of a server text, or null (tests and diagnostics).
    QivoClientConnectionPoolNew* FindPool(const std::string& server);


private:
    QivoServerIPPool() = default;
    ~QivoServerIPPool() = default;
    QivoServerIPPool(const QivoServerIPPool&) = delete;
    QivoServerIPPool& operator=(const QivoServerIPPool&) = delete;
    QivoClientConnectionPoolNew* PoolOf(const std::string& server);

    CQivoCritical m_lock;
    std::map<int, ServerEntry> m_mServers;
    std::atomic<int> m_iCount{0};
    unsigned int m_uCounter = 0;
    int m_iCurIndex = 0;
    int m_nMaxSock = 2;
    int m_nMinSock = 1;
    int m_nTimeOut = 10;
    int m_nLogFlag = 0;
    int m_nKeepCount = 3;
    int m_nKeepInterval = 5;
};
