/*
 * Sends each request to one of several connection pools, taking the servers in turn, and swaps the
 * whole set when the servers change. m_lock covers the map of pools, the stored parameters and the
 * counters, but it is let go before a pool connects or closes, so a slow server does not hold up
 * the others. Work that ran unlocked then compares the m_uEpoch it started with to the present one
 * and gives way when they differ. Requests hold shared pointers, so a pool taken out of the map
 * lives until they are done with it. A fork child starts with an empty map and rebuilds it from
 * m_made.
 */
#include "clientapi/transport/QivoServerIPPool.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "clientapi/codec/AttachCritical.h"
#include "clientapi/codec/LogSetup.h"
#include "clientapi/transport/SocketIo.h"
#include "clientapi/transport/TransportCodes.h"

// Requests still running while the process exits keep reaching it.
QivoServerIPPool* QivoServerIPPool::GetInstance()
{
    // The object is never deleted, so no destructor runs at exit under a thread that still uses
    // it. The language makes the first call's initialisation thread-safe.
    static QivoServerIPPool* const registry = new QivoServerIPPool();
    return registry;
}

// Applies to pools that NewPool makes later; registered pools keep what they were given.
// m_nTimeOut also serves DeadlineOf, so a new value counts for the next request at once.
void QivoServerIPPool::SetPoolParams(int maxSocks, int minSocks, int keepTime, int keepInterval, int keepCount,
                                     int timeOut, int logFlag)
{
    (void)keepTime;
    CAttachCritical guard(m_lock);
    m_nMaxSock = maxSocks;
    // A minimum above the maximum is cut down: 5 with a maximum of 2 is stored as 2.
    m_nMinSock = std::min(minSocks, maxSocks);
    m_nKeepInterval = keepInterval;
    m_nKeepCount = keepCount;
    m_nTimeOut = timeOut;
    m_nLogFlag = logFlag;
}

// The caller holds m_lock. The match is on the exact server text and ignores the port, so one text
// can have only one pool. The returned copy keeps the pool alive after the lock is let go.
std::shared_ptr<QivoClientConnectionPoolNew> QivoServerIPPool::PoolOf(const std::string& server)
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
    // The raw pointer keeps nothing alive: it is good only while the pool stays registered or
    // somebody else shares it.
    return PoolOf(server).get();
}

std::shared_ptr<QivoClientConnectionPoolNew> QivoServerIPPool::NewPool()
{
    auto pool = std::make_shared<QivoClientConnectionPoolNew>();
    pool->SetParams(m_nMaxSock, m_nMinSock, 0, m_nKeepInterval, m_nKeepCount, m_nTimeOut, m_nLogFlag);
    return pool;
}

ULONGLONG QivoServerIPPool::DeadlineOf(ULONGLONG deadline)
{
    CAttachCritical guard(m_lock);
    return SocketIo::DeadlineOf(deadline, m_nTimeOut);
}

// Call it without m_lock on a map already taken out of the registry: Close waits for a probe in
// progress, and requests would wait with it.
void QivoServerIPPool::CloseAll(std::map<int, ServerEntry>& servers)
{
    // Requests still running on a pool keep it alive; their connections are freed at their release.
    for (auto& entry : servers)
        entry.second.pPool->Close();
    servers.clear();
}

// Checks, connects unlocked, then checks again before registering. The pool is registered even
// when its connect failed, and the connect code goes to the caller. 0 also comes back when the
// text was registered already or this pool lost to a change made meanwhile.
int QivoServerIPPool::ResetServer(const char* server, unsigned short port, int keepTime, int keepInterval,
                                  int keepCount, int timeOut, int httpsFlag, int probeFlag)
{
    const std::string text = server ? server : "";
    std::shared_ptr<QivoClientConnectionPoolNew> pool;
    unsigned epoch = 0;
    {
        CAttachCritical guard(m_lock);
        if (PoolOf(text))
            return 0;
        pool = NewPool();
        epoch = m_uEpoch;
    }
    // The pool connects without the registry lock: requests to other servers go on meanwhile. Its probe
    // starts once it is registered, so a close never misses a probe.
    const int rc = pool->ResetServer(text.c_str(), port, keepTime, keepInterval, keepCount, timeOut, httpsFlag, 0);
    bool registered = false;
    {
        CAttachCritical guard(m_lock);
        // Both checks are needed after the unlocked connect: another thread may have registered
        // the same text, or a close may have run. If epoch was 4 and CloseAllServers made it 5,
        // adding this pool would bring back a server just closed.
        if (!PoolOf(text) && epoch == m_uEpoch) {
            // Keys must run from 0 without gaps, because NextPool looks up a computed index.
            // Appending at size() keeps that so, as entries are never removed singly.
            const int index = static_cast<int>(m_mServers.size());
            m_mServers[index] = ServerEntry{text, pool};
            m_iCount = static_cast<int>(m_mServers.size());
            if (probeFlag != 0)
                pool->StartProbe();
            // The server list grows with each registration, but there is one set of settings for
            // all of them: the latest call's values are what a fork child uses.
            m_made.servers.push_back(ServerAddress{text, port});
            m_made.keepTime = keepTime;
            m_made.keepInterval = keepInterval;
            m_made.keepCount = keepCount;
            m_made.timeOut = timeOut;
            m_made.httpsFlag = httpsFlag;
            m_made.probeFlag = probeFlag;
            registered = true;
        }
    }
    if (!registered) {
        pool->Close();
        return 0;
    }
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

int QivoServerIPPool::ReplaceAllServers(const std::vector<ServerAddress>& servers, int keepTime, int keepInterval,
                                        int keepCount, int timeOut, int httpsFlag, int probeFlag)
{
    std::map<int, ServerEntry> fresh;
    std::vector<unsigned short> ports;
    unsigned epoch = 0;
    {
        CAttachCritical guard(m_lock);
        // Raised before connecting, so that of two overlapping replacements the one that started
        // last is registered, whichever connects first.
        epoch = ++m_uEpoch;
        for (const ServerAddress& server : servers) {
            const auto same = [&](const std::pair<const int, ServerEntry>& entry) {
                return entry.second.strServer == server.strHost;
            };
            // ports and fresh grow together, so a map key is also the index of its port. For host
            // a with port 80 and then a with port 81, only key 0 with port 80 is made.
            if (std::none_of(fresh.begin(), fresh.end(), same)) {
                fresh[static_cast<int>(fresh.size())] = ServerEntry{server.strHost, NewPool()};
                ports.push_back(server.usPort);
            }
        }
        // Counted under the same lock as the epoch. While it is above 0, a request that finds no
        // pools waits in NextPool instead of failing.
        ++m_iReplacing;
    }
    // The new pools connect without the registry lock; requests use the old pools meanwhile.
    int rc = 0;
    // The count must come down on an exception too; otherwise requests on an empty registry would
    // wait out their whole deadline for pools that never come.
    try {
        for (auto& entry : fresh) {
            const int code = entry.second.pPool->ResetServer(entry.second.strServer.c_str(), ports[entry.first],
                                                             keepTime, keepInterval, keepCount, timeOut, httpsFlag, 0);
            if (entry.first == 0)
                rc = code;
        }
    } catch (...) {
        CAttachCritical guard(m_lock);
        --m_iReplacing;
        throw;
    }
    Register(fresh, epoch, PoolSettings{servers, keepTime, keepInterval, keepCount, timeOut, httpsFlag, probeFlag});
    // Either the old pools retire, or these pools lost to a newer close or replacement.
    CloseAll(fresh);
    return rc;
}

void QivoServerIPPool::Register(std::map<int, ServerEntry>& fresh, unsigned epoch, const PoolSettings& settings)
{
    CAttachCritical guard(m_lock);
    // Lowered in the same locked step as the swap, so a waiting request cannot see an empty map
    // with no replacement under way just before the pools appear.
    --m_iReplacing;
    if (epoch != m_uEpoch)
        return;
    // After the swap fresh holds the old pools; after the early return above it still holds the
    // new ones. Either way the caller closes what is left in it.
    fresh.swap(m_mServers);
    m_iCount = static_cast<int>(m_mServers.size());
    m_made = settings;
    m_bRemake = false;
    for (auto& entry : m_mServers) {
        if (settings.probeFlag != 0)
            entry.second.pPool->StartProbe();
    }
}

void QivoServerIPPool::BeforeFork()
{
    // Held across the fork so that the child's copy of the map is not caught halfway through
    // another thread's change.
    m_lock.Lock();
}

void QivoServerIPPool::AfterForkInParent()
{
    m_lock.Unlock();
}

void QivoServerIPPool::AfterForkInChild()
{
    m_lock.Renew();
    // The extra references keep the count above zero; clearing the map alone could run the pools'
    // destructors in the child.
    for (auto& entry : m_mServers)
        m_vParentPools.push_back(entry.second.pPool);
    m_mServers.clear();
    m_iCount = 0;
    // Replacements that were connecting belong to the parent's threads.
    m_iReplacing = 0;
    ++m_uEpoch;
    m_bRemake = !m_made.servers.empty();
}

void QivoServerIPPool::RemakeAfterFork()
{
    PoolSettings made;
    {
        CAttachCritical guard(m_lock);
        if (!m_bRemake)
            return;
        m_bRemake = false;
        // Copied because the replacement runs unlocked and Register overwrites m_made.
        made = m_made;
    }
    ReplaceAllServers(made.servers, made.keepTime, made.keepInterval, made.keepCount, made.timeOut, made.httpsFlag,
                      made.probeFlag);
}

void QivoServerIPPool::CloseAllServers()
{
    std::map<int, ServerEntry> closing;
    {
        CAttachCritical guard(m_lock);
        // Makes a ResetServer or ReplaceAllServers that is still connecting drop its pools.
        // Emptying m_made as well means a child forked after the close rebuilds nothing.
        ++m_uEpoch;
        closing.swap(m_mServers);
        m_iCount = 0;
        m_made = PoolSettings();
        m_bRemake = false;
    }
    CloseAll(closing);
}

std::shared_ptr<QivoClientConnectionPoolNew> QivoServerIPPool::NextPool(ULONGLONG until, unsigned* count)
{
    for (;;) {
        {
            CAttachCritical guard(m_lock);
            *count = static_cast<unsigned>(m_mServers.size());
            if (*count != 0) {
                // With 3 servers the indexes go 0, 1, 2, 0. The remainder matters when a
                // replacement shrank the set: a counter left at 2 with 2 servers gives index 0
                // instead of a missing key, and is then set back to 0.
                m_iCurIndex = static_cast<int>(m_uCounter % *count);
                ++m_uCounter;
                if (m_uCounter >= *count)
                    m_uCounter = 0;
                return m_mServers[m_iCurIndex].pPool;
            }
            if (m_iReplacing == 0)
                return nullptr;
        }
        // The pools of another handle's Init are on their way: the request goes on them.
        if (SocketIo::RemainingMs(until) == 0)
            return nullptr;
        // Sleeps with the lock released, or Register could never put the awaited pools in place.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

HPTCPPullAgent* QivoServerIPPool::GetASockInMap(int* code, ULONGLONG deadline)
{
    *code = 0;
    RemakeAfterFork();
    const ULONGLONG until = DeadlineOf(deadline);
    unsigned servers = 0;
    // One pass over the servers: a dead server is skipped; when all are dead the last code stays. A pool
    // that retired under the request does not count: the request asks the pools that took its place.
    for (unsigned walked = 0;;) {
        unsigned count = 0;
        std::shared_ptr<QivoClientConnectionPoolNew> pool = NextPool(until, &count);
        if (!pool) {
            *code = QIVO_ERR_NET_SOCKET;
            return nullptr;
        }
        // Fixed at the first pool, so the walk stays bounded if the set changes on the way: with 3
        // dead servers it ends after three counted rounds.
        if (servers == 0)
            servers = count;
        HPTCPPullAgent* agent = pool->GetASockInMap(code, deadline);
        if (!agent && pool->IsClosed() && SocketIo::RemainingMs(until) > 0)
            continue;
        // A live server's answer is final even when it is null: the pool's own code then tells
        // why, and no other server is tried.
        if (pool->IsServerAlive())
            return agent;
        if (agent)
            agent->Release();
        *code = QIVO_ERR_NET_CONNECT;
        if (++walked >= servers)
            return nullptr;
    }
}

HPTCPPullAgent* QivoServerIPPool::GetASockInMapBySocketID(int sock)
{
    std::shared_ptr<QivoClientConnectionPoolNew> pool;
    {
        CAttachCritical guard(m_lock);
        if (m_mServers.empty())
            return nullptr;
        // The pool is found by the socket's peer address, so it matches only a server registered
        // under that same text.
        pool = PoolOf(SocketIo::PeerAddressText(SocketIo::FromInt(sock)));
    }
    return pool ? pool->GetASockInMapBySocketID(sock) : nullptr;
}

HPTCPPullAgent* QivoServerIPPool::GetRetrySock(HPTCPPullAgent* agent, ULONGLONG deadline)
{
    if (!agent)
        return nullptr;
    std::shared_ptr<QivoClientConnectionPoolNew> pool;
    {
        CAttachCritical guard(m_lock);
        pool = PoolOf(agent->GetServerIp());
    }
    if (pool)
        return pool->CreateRetrySock(deadline);
    // The connection's pool retired under the request: the retry goes to the connection's own server.
    HPTCPPullAgent* retry = QivoClientConnectionPoolNew::NewAgent(agent->m_bTls, agent->m_iTimeOut, agent->m_iLogFlag);
    const std::string server = agent->GetServerIp();
    retry->Connect(server.c_str(), agent->GetServerPort(), DeadlineOf(deadline));
    // No pool has this connection in its map, so its user's release must free it.
    retry->OwnedByUser();
    return retry;
}

HPTCPPullAgent* QivoServerIPPool::checkSocketInMap(HPTCPPullAgent* agent, int index, ULONGLONG deadline)
{
    if (!agent)
        return nullptr;
    std::shared_ptr<QivoClientConnectionPoolNew> pool;
    {
        CAttachCritical guard(m_lock);
        std::string server = agent->GetServerIp();
        if (agent->GetSocket() >= 0) {
            const std::string peer = SocketIo::PeerAddressText(SocketIo::FromInt(agent->GetSocket()));
            if (peer != "0.0.0.0")
                server = peer;
        }
        QIVO_LOGI("QivoServerIPPool", "QivoServerIPPool::checkSocketInMap", "addr:%s\r\n", server.c_str());
        pool = PoolOf(server);
    }
    if (pool)
        return pool->CheckSock(agent, index, deadline);
    // The connection's pool retired under the request: the request goes on on it, reconnected to its
    // own server when that closed it.
    if (agent->IsBroken()) {
        const std::string server = agent->GetServerIp();
        agent->Connect(server.c_str(), agent->GetServerPort(), DeadlineOf(deadline));
    }
    return agent;
}
