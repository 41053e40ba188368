// A small set of open connections to one server, handed out in turn, with a probe thread that marks
// the server alive or dead and a refill that reconnects the pool when a request finds it dead.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "clientapi/codec/QivoCritical.h"
#include "clientapi/transport/HPTCPPullAgent.h"
#include "platform/types.h"

class QivoClientConnectionPoolNew {
public:
    QivoClientConnectionPoolNew();
    virtual ~QivoClientConnectionPoolNew();
    QivoClientConnectionPoolNew(const QivoClientConnectionPoolNew&) = delete;
    QivoClientConnectionPoolNew& operator=(const QivoClientConnectionPoolNew&) = delete;

    void SetParams(int maxSocks, int minSocks, int keepTime, int keepInterval, int keepCount, int timeOut, int logFlag);
    int ResetServer(const char* serverIp, unsigned short port, int keepTime, int keepInterval, int keepCount,
                    int timeOut, int httpsFlag, int probeFlag);

    // A free connection, already marked busy (the caller sets the mark back to 0), or null.
    HPTCPPullAgent* GetASockInMap(int* code);
    // The free connection with that socket, already marked busy, or null.
    HPTCPPullAgent* GetASockInMapBySocketID(int sock);
    // The connection, or its replacement (with the same busy mark) when the server reset it.
    HPTCPPullAgent* CheckSock(HPTCPPullAgent* agent, int index);
    // A new connection the pool does not keep; the caller deletes it.
    HPTCPPullAgent* CreateRetrySock();

    int fillNSocks(int target);
    HPTCPPullAgent* CreateSock(int* code);
    int AddSock(HPTCPPullAgent* agent, int key);
    void DeleteSock(HPTCPPullAgent* agent);
    void DeleteAllSocks();
    void StartCheckThread();
    void WorkerProc();
    void DetectionCheckCommunicationWorkerProc();

    bool IsServerAlive() const { return m_iServerAlive.load() != 0; }
    bool IsUsable() const { return m_bUsable.load(); }
    std::string GetServerIp();
    unsigned short GetServerPort();
    size_t GetSockCount();
    CQivoCritical& MapLock() { return m_mapLock; }

    // Probe pacing for all pools: pause between probes and the longest wait of one probe.
    static void SetProbeTiming(DWORD intervalMs, DWORD timeoutMs);
    // Misses in a row after which the server counts as dead.
    static constexpr int kDeadAfterMisses = 3;

private:
    bool ProbeOnce(const std::string& server, unsigned short port, int https);
    void StopProbe();
    void ReapRetired(bool force);

    std::atomic<int> m_isInit{0};
    std::map<int, HPTCPPullAgent*> m_mSockPool;
    std::vector<HPTCPPullAgent*> m_retired;   // dropped while busy; deleted once released
    std::string m_strSerIp;
    std::atomic<bool> m_bUsable{true};
    std::atomic<int> m_iServerAlive{1};
    std::atomic<int> m_iRun{1};
    HANDLE m_hProbeThread = nullptr;
    HANDLE m_hStopEvent = nullptr;
    int m_nMaxSock = 2;
    int m_nMinSock = 1;
    int m_nKeepTime = 10;
    int m_nKeepInterval = 5;
    int m_nkeepCount = 3;
    std::atomic<int> m_nTimeOut{10};
    std::atomic<int> m_nHttps{0};
    int m_nLogFlag = 0;
    unsigned short m_usSerPort = 0;
    unsigned int m_uCounter = 0;
    int m_iCurIndex = 0;
    std::mutex m_serverLock;   // server text and port as read by the probe
    CQivoCritical m_mapLock;
    CQivoCritical m_checkLock;
};
