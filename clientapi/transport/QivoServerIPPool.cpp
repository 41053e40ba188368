#include "clientapi/transport/QivoServerIPPool.h"

#include <algorithm>

#include "clientapi/codec/AttachCritical.h"
#include "clientapi/codec/LogSetup.h"
#include "clientapi/transport/SocketIo.h"
#include "clientapi/transport/TransportCodes.h"

QivoServerIPPool* QivoServerIPPool::GetInstance()
{
    // Never destroyed: pools and their probe threads are closed by CloseAllServers, and nothing may
    // reach a destroyed registry while the process exits.
    static QivoServerIPPool* instance = new QivoServerIPPool();
    return instance;
}

void QivoServerIPPool::SetPoolParams(int maxSocks, int minSocks, int keepTime, int keepInterval, int keepCount,
                                     int timeOut, int logFlag)
{
    (void)keepTime;
    CAttachCritical guard(m_lock);
    m_nMaxSock = maxSocks;
    m_nMinSock = std::min(minSocks, maxSocks);
    m_nKeepInterval = keepInterval;
    m_nKeepCount = keepCount;
    m_nTimeOut = timeOut;
    m_nLogFlag = logFlag;
}

QivoClientConnectionPoolNew* QivoServerIPPool::PoolOf(const std::string& server)
{
    for (auto& entry : m_mServers) {
        if (entry.second.strServer == server)
            return entry.second.pPool;
    }
    return nullptr;
}

QivoClientConnectionPoolNew* QivoServerIPPool::FindPool(const std::string& server)
{
    CAttachCritical guard(m_lock);
    return PoolOf(server);
}

int QivoServerIPPool::ResetServer(const char* server, unsigned short port, int keepTime, int keepInterval,
                                  int keepCount, int timeOut, int httpsFlag, int probeFlag)
{
    CAttachCritical guard(m_lock);
    const std::string text = server ? server : "";
    if (PoolOf(text))
        return 0;
    auto* pool = new QivoClientConnectionPoolNew();
    pool->SetParams(m_nMaxSock, m_nMinSock, 0, m_nKeepInterval, m_nKeepCount, m_nTimeOut, m_nLogFlag);
    const int rc = pool->ResetServer(text.c_str(), port, keepTime, keepInterval, keepCount, timeOut, httpsFlag,
                                     probeFlag);
    const int index = static_cast<int>(m_mServers.size());
    m_mServers[index] = ServerEntry{text, pool};
    m_iCount = static_cast<int>(m_mServers.size());
    QIVO_LOGI("QivoServerIPPool", "QivoServerIPPool::ResetServer", "strServerIP:%s,usServerPort:%d\r\n", text.c_str(),
              port);
    return rc;
}

void QivoServerIPPool::ResetServers(const std::vector<ServerAddress>& servers, int keepTime, int keepInterval,
                                    int keepCount, int timeOut, int httpsFlag, int probeFlag)
{
    for (const ServerAddress& server : servers)
        ResetServer(server.strHost.c_str(), server.usPort, keepTime, keepInterval, keepCount, timeOut, httpsFlag,
                    probeFlag);
}

void QivoServerIPPool::CloseAllServers()
{
    CAttachCritical guard(m_lock);
    for (auto& entry : m_mServers)
        delete entry.second.pPool;
    m_mServers.clear();
    m_iCount = 0;
}

HPTCPPullAgent* QivoServerIPPool::GetASockInMap(int* code)
{
    CAttachCritical guard(m_lock);
    *code = 0;
    const unsigned count = static_cast<unsigned>(m_mServers.size());
    if (count == 0) {
        *code = QIVO_ERR_NET_SOCKET;
        return nullptr;
    }
    // One pass over the servers: a dead server is skipped; when all are dead the last code stays.
    for (unsigned walked = 0; walked < count; ++walked) {
        m_iCurIndex = static_cast<int>(m_uCounter % count);
        ++m_uCounter;
        if (m_uCounter >= count)
            m_uCounter = 0;
        QivoClientConnectionPoolNew* pool = m_mServers[m_iCurIndex].pPool;
        HPTCPPullAgent* agent = pool->GetASockInMap(code);
        if (pool->IsServerAlive())
            return agent;
        if (agent)
            agent->SetBusy(0);
        *code = QIVO_ERR_NET_CONNECT;
    }
    return nullptr;
}

HPTCPPullAgent* QivoServerIPPool::GetASockInMapBySocketID(int sock)
{
    CAttachCritical guard(m_lock);
    if (m_mServers.empty())
        return nullptr;
    QivoClientConnectionPoolNew* pool = PoolOf(SocketIo::PeerAddressText(SocketIo::FromInt(sock)));
    return pool ? pool->GetASockInMapBySocketID(sock) : nullptr;
}

HPTCPPullAgent* QivoServerIPPool::GetRetrySock(HPTCPPullAgent* agent)
{
    CAttachCritical guard(m_lock);
    if (m_mServers.empty() || !agent)
        return nullptr;
    QivoClientConnectionPoolNew* pool = PoolOf(agent->GetServerIp());
    return pool ? pool->CreateRetrySock() : nullptr;
}

HPTCPPullAgent* QivoServerIPPool::checkSocketInMap(HPTCPPullAgent* agent, int index)
{
    CAttachCritical guard(m_lock);
    if (m_mServers.empty() || !agent)
        return nullptr;
    std::string server = agent->GetServerIp();
    if (agent->GetSocket() >= 0) {
        const std::string peer = SocketIo::PeerAddressText(SocketIo::FromInt(agent->GetSocket()));
        if (peer != "0.0.0.0")
            server = peer;
    }
    QIVO_LOGI("QivoServerIPPool", "QivoServerIPPool::checkSocketInMap", "addr:%s\r\n", server.c_str());
    QivoClientConnectionPoolNew* pool = PoolOf(server);
    if (!pool)
        return nullptr;
    CAttachCritical mapGuard(pool->MapLock());
    return pool->CheckSock(agent, index);
}
