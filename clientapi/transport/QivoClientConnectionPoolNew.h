// A small set of open connections to one server, handed out in turn, with a probe thread that marks
// the server alive or dead and a refill that reconnects the pool when a request finds it dead.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientapi/codec/QivoCritical.h"
#include "clientapi/transport/HPTCPPullAgent.h"
#include "platform/types.h"

class QivoClientConnectionPoolNew : public std::enable_shared_from_this<QivoClientConnectionPoolNew> {
public:
    QivoClientConnectionPoolNew();
    virtual ~QivoClientConnectionPoolNew();
    QivoClientConnectionPoolNew(const QivoClientConnectionPoolNew&) = delete;
    QivoClientConnectionPoolNew& operator=(const QivoClientConnectionPoolNew&) = delete;

    void SetParams(int maxSocks, int minSocks, int keepTime, int keepInterval, int keepCount, int timeOut, int logFlag);
    int ResetServer(const char* serverIp, unsigned short port, int keepTime, int keepInterval, int keepCount,
                    int timeOut, int httpsFlag, int probeFlag);

    // A free connection, already marked busy, or null. The caller releases it (SetBusy(0) or Release()).
    // Every wait and connect ends by deadline (a GetTickCount64 value; 0: the pool's time-out from now).
    HPTCPPullAgent* GetASockInMap(int* code, ULONGLONG deadline = 0);
    // The free connection with that socket, already marked busy, or null.
    HPTCPPullAgent* GetASockInMapBySocketID(int sock);
    // The connection the caller holds, reconnected in place when the server closed or reset it.
    HPTCPPullAgent* CheckSock(HPTCPPullAgent* agent, int index, ULONGLONG deadline = 0);
    // A new connection the pool does not keep: in use, and freed by the caller's release.
    HPTCPPullAgent* CreateRetrySock(ULONGLONG deadline = 0);

    // An agent set up for a new connection, not yet connected.
    static HPTCPPullAgent* NewAgent(bool tls, int timeOut, int logFlag);

    int fillNSocks(int target);
    HPTCPPullAgent* CreateSock(int* code, ULONGLONG deadline = 0);
    int AddSock(HPTCPPullAgent* agent, int key);
    void DeleteSock(HPTCPPullAgent* agent);
    void DeleteAllSocks();
    void StartCheckThread();
    void WorkerProc();
    void DetectionCheckCommunicationWorkerProc();
    // Starts the probe thread once; a closed pool starts none.
    void StartProbe();
    // Stops the probe (a probe in progress has ended when this returns) and drops every connection;
    // connections in use are freed by their users.
    void Close();

    bool IsServerAlive() const { return m_iServerAlive.load() != 0; }
    bool IsUsable() const { return m_bUsable.load(); }
    bool IsClosed() const { return m_bClosed.load(); }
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
    // Removes the entry of agent from the map, keeping the keys without gaps; under the map lock.
    bool EraseEntry(HPTCPPullAgent* agent);
    ULONGLONG DeadlineOf(ULONGLONG deadline) const;

    std::atomic<int> m_isInit{0};
    std::map<int, HPTCPPullAgent*> m_mSockPool;
    std::string m_strSerIp;
    std::atomic<bool> m_bUsable{true};
    std::atomic<int> m_iServerAlive{1};
    std::atomic<int> m_iRun{1};
    std::atomic<bool> m_bClosed{false};
    unsigned m_uGeneration = 0;   // changes whenever the map is emptied; a fill that started before stops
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
    std::mutex m_probeStart;   // starting and stopping the probe thread
    CQivoCritical m_mapLock;
    CQivoCritical m_checkLock;
};
