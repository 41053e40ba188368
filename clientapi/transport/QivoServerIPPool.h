// Process-wide registry of the pooled transport: one connection pool per server, chosen round robin.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clientapi/codec/QivoCritical.h"
#include "clientapi/transport/QivoClientConnectionPoolNew.h"
#include "clientapi/transport/ServerAddress.h"

struct ServerEntry {
    std::string strServer;
    // Shared with the requests that run on the pool, so closing never frees it under them.
    std::shared_ptr<QivoClientConnectionPoolNew> pPool;
};

class QivoServerIPPool {
public:
    // The process's registry, made at the first call; it lives for the process.
    static QivoServerIPPool* GetInstance();

    void SetPoolParams(int maxSocks, int minSocks, int keepTime, int keepInterval, int keepCount, int timeOut,
                       int logFlag);
    int ResetServer(const char* server, unsigned short port, int keepTime, int keepInterval, int keepCount,
                    int timeOut, int httpsFlag, int probeFlag);
    void ResetServers(const std::vector<ServerAddress>& servers, int keepTime, int keepInterval, int keepCount,
                      int timeOut, int httpsFlag, int probeFlag);
    // Retires every pool: its probe has stopped when this returns, its free connections are closed and
    // a connection in use is freed by its user's release.
    void CloseAllServers();
    // New pools for the servers (a repeated server text keeps its first port) take the place of every
    // pool at once, and the old pools retire as in CloseAllServers. Requests go on on the old pools
    // while the new ones connect. A close or a later replacement that starts meanwhile wins: these pools
    // are then closed unused. The first server's connect code.
    int ReplaceAllServers(const std::vector<ServerAddress>& servers, int keepTime, int keepInterval, int keepCount,
                          int timeOut, int httpsFlag, int probeFlag);
    int GetServerCount() const { return m_iCount.load(); }

    // Connections come back marked busy; the caller releases them (SetBusy(0) or Release()) when its
    // request or block transfer is over. No registry or pool lock is held while a connection is made;
    // every wait ends by deadline (a GetTickCount64 value; 0: the pool's time-out from now). With no
    // pool registered while a replacement connects, the request waits for its pools.
    HPTCPPullAgent* GetASockInMap(int* code, ULONGLONG deadline = 0);
    HPTCPPullAgent* GetASockInMapBySocketID(int sock);
    // A new connection to the connection's server that no pool keeps: in use, freed by its user's release.
    // It goes to the connection's own server when its pool retired.
    HPTCPPullAgent* GetRetrySock(HPTCPPullAgent* agent, ULONGLONG deadline = 0);
    // The connection the caller holds, reconnected in place when its server closed or reset it (to its
    // own server when its pool retired).
    HPTCPPullAgent* checkSocketInMap(HPTCPPullAgent* agent, int index, ULONGLONG deadline = 0);

    // The pool of a server text, or null (tests and diagnostics).
    QivoClientConnectionPoolNew* FindPool(const std::string& server);

    // Fork handling (the library's fork handler calls these): the forking thread holds the registry
    // lock while the process forks, and the parent lets it go.
    void BeforeFork();
    void AfterForkInParent();
    // A fork child makes the lock anew and forgets the parent's pools without closing them: their probe
    // threads did not cross the fork and their connections are the parent's. Its first request makes
    // pools of its own for the same servers.
    void AfterForkInChild();

private:
    // The servers and settings of the registered pools, for a fork child's own pools.
    struct PoolSettings {
        std::vector<ServerAddress> servers;
        int keepTime = 0;
        int keepInterval = 0;
        int keepCount = 0;
        int timeOut = 0;
        int httpsFlag = 0;
        int probeFlag = 0;
    };

    QivoServerIPPool() = default;
    ~QivoServerIPPool() = default;
    QivoServerIPPool(const QivoServerIPPool&) = delete;
    QivoServerIPPool& operator=(const QivoServerIPPool&) = delete;
    std::shared_ptr<QivoClientConnectionPoolNew> PoolOf(const std::string& server);
    // A pool with the stored parameters, not yet connected; under the registry lock.
    std::shared_ptr<QivoClientConnectionPoolNew> NewPool();
    static void CloseAll(std::map<int, ServerEntry>& servers);
    // The next pool round robin, waiting until until while no pool is registered and a replacement
    // connects; null when none is registered. *count: the pools registered.
    std::shared_ptr<QivoClientConnectionPoolNew> NextPool(ULONGLONG until, unsigned* count);
    // The new pools of a replacement take their place unless a newer close or replacement started.
    void Register(std::map<int, ServerEntry>& fresh, unsigned epoch, const PoolSettings& settings);
    // In a fork child, before its first request: pools of its own for the servers its parent had.
    void RemakeAfterFork();
    // deadline, or the stored time-out from now when it is 0.
    ULONGLONG DeadlineOf(ULONGLONG deadline);

    CQivoCritical m_lock;
    std::map<int, ServerEntry> m_mServers;
    std::atomic<int> m_iCount{0};
    // Changes at every close and replacement; a registration that started before it is dropped.
    unsigned m_uEpoch = 0;
    int m_iReplacing = 0;   // replacements connecting their new pools
    unsigned int m_uCounter = 0;
    int m_iCurIndex = 0;
    int m_nMaxSock = 2;
    int m_nMinSock = 1;
    int m_nTimeOut = 10;
    int m_nLogFlag = 0;
    int m_nKeepCount = 3;
    int m_nKeepInterval = 5;
    PoolSettings m_made;
    bool m_bRemake = false;   // a fork child that has not made its pools yet
    // A fork child's copies of its parent's pools, kept untouched.
    std::vector<std::shared_ptr<QivoClientConnectionPoolNew>> m_vParentPools;
};
