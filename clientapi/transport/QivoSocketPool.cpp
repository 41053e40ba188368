/*
 * Keeps connected sockets to one server and lends each to one request at a time, connecting
 * another when all are busy. m_lock guards the map, the settings and m_uGeneration, and methods
 * call each other while holding it, so it must allow the same thread to enter again. Connects for
 * requests and refills run unlocked on a copy of the settings. The generation in that copy shows
 * afterwards whether the pool was emptied meanwhile, in which case the socket is not pooled. A
 * socket dropped while in use is left to its user's release.
 */
#include "clientapi/transport/QivoSocketPool.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "clientapi/codec/AttachCritical.h"
#include "clientapi/transport/TransportCodes.h"

namespace {
// Plain characters: the pool may be closed while the process exits, after the library's static
// objects are gone.
constexpr char kRule[] = "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^";
}  // namespace

QivoSocketPool* QivoSocketPool::GetInstance()
{
    static QivoSocketPool* const pool = new QivoSocketPool();
    return pool;
}

int QivoSocketPool::GetSockCount()
{
    CAttachCritical guard(m_lock);
    return m_iSockCount;
}

std::string QivoSocketPool::GetServer()
{
    CAttachCritical guard(m_lock);
    return m_strServer;
}

unsigned short QivoSocketPool::GetPort()
{
    CAttachCritical guard(m_lock);
    return m_usPort;
}

// Opens sockets up to the new minimum but closes none when the limits go down. Sockets already
// open keep the settings they connected with.
void QivoSocketPool::SetParams(int maxSocks, int minSocks, int keepTime, int keepInterval, int keepCount, int timeOut,
                               int isLog)
{
    int target = 0;
    {
        CAttachCritical guard(m_lock);
        m_iMaxSocks = maxSocks;
        m_iMinSocks = std::min(minSocks, maxSocks);
        m_iKeepTime = keepTime;
        m_iKeepInterval = keepInterval;
        m_iKeepCount = keepCount;
        m_iTimeOut = timeOut;
        m_iIsLog = isLog;
        target = m_iMinSocks;
    }
    // Called after the lock is released, since each missing socket means a connect.
    FillSocks(target);
}

void QivoSocketPool::ResetServer(const char* server, unsigned short port, int keepTime, int keepInterval,
                                 int keepCount, int timeOut, bool tls)
{
    int target = 0;
    {
        CAttachCritical guard(m_lock);
        const std::string text = server ? server : "";
        // With server, port and TLS all unchanged the call does nothing at all: new keep-alive and
        // time-out values are not stored either.
        if (text == m_strServer && port == m_usPort && tls == m_bTls)
            return;
        printf("%s", kRule);
        printf("ip:%s To ip:%s, port:%d To port:%d\n", m_strServer.c_str(), text.c_str(), m_usPort, port);
        m_iKeepTime = keepTime;
        m_iKeepInterval = keepInterval;
        m_iKeepCount = keepCount;
        m_iTimeOut = timeOut;
        // Read before closeAllSocks empties the map: 3 pooled sockets are replaced by 3 new ones,
        // and an empty pool gets 1.
        target = m_mSocks.empty() ? 1 : static_cast<int>(m_mSocks.size());
        printf("Reset and CloseAllSocks:\n");
        // Closing raises the generation, and the new server is stored under the same lock, so no
        // copy of the settings can pair the new generation with the old server.
        closeAllSocks();
        m_strServer = text;
        m_usPort = port;
        m_bTls = tls;
    }
    FillSocks(target);
}

// Drops the sockets of the other mode without refilling; the next request connects its own.
void QivoSocketPool::SetTls(bool tls)
{
    CAttachCritical guard(m_lock);
    if (tls == m_bTls)
        return;
    closeAllSocks();
    m_bTls = tls;
}

bool QivoSocketPool::IsTls()
{
    CAttachCritical guard(m_lock);
    return m_bTls;
}

QivoSocketPool::ConnectSettings QivoSocketPool::TakeSettings()
{
    CAttachCritical guard(m_lock);
    // Filled by position, so the order must match the fields of ConnectSettings. Server and
    // generation come from one locked step and so belong together.
    return {m_strServer, m_usPort, m_iKeepTime, m_iKeepInterval, m_iKeepCount, m_iTimeOut, m_bTls, m_uGeneration};
}

// Connects with the settings taken under the lock; the lock is not held while connecting, so a server
// that drops connects stalls only the request that needs the new socket.
CQivoSocket* QivoSocketPool::Connect(const ConnectSettings& settings)
{
    // On success the caller owns the socket until it is pooled or handed to a user; on failure it
    // is freed here and null comes back.
    auto* socket = new CQivoSocket(settings.tls);
    const int rc = socket->ConnectServer(settings.server.c_str(), settings.port, settings.keepTime,
                                         settings.keepInterval, settings.keepCount, settings.timeOut, 1);
    if (rc != 0) {
        printf("ConnectServer faild return %ld", static_cast<long>(rc));
        delete socket;
        return nullptr;
    }
    socket->m_iInUse = 0;
    return socket;
}

CQivoSocket* QivoSocketPool::CreateSock()
{
    return Connect(TakeSettings());
}

// Adds one socket per round and checks the count afresh each time. The first failed connect ends
// it, so an unreachable server costs one attempt, not one per missing socket.
void QivoSocketPool::FillSocks(int target)
{
    for (;;) {
        ConnectSettings settings;
        {
            CAttachCritical guard(m_lock);
            if (m_iSockCount >= target)
                return;
            settings = TakeSettings();
        }
        CQivoSocket* socket = Connect(settings);
        if (!socket)
            return;
        CAttachCritical guard(m_lock);
        // A reset while connecting made this socket one of the old server's.
        if (settings.generation != m_uGeneration || m_iSockCount >= target) {
            // Also reached when two fills overlap: with target 2 and one socket pooled, both
            // connect, the first makes it 2 and the second frees its own.
            delete socket;
            return;
        }
        m_mSocks[socket] = m_iSockCount;
        ++m_iSockCount;
    }
}

int QivoSocketPool::AddSock(CQivoSocket* socket)
{
    CAttachCritical guard(m_lock);
    // When full, 1 comes back and the socket stays the caller's: with a maximum of 2, the third is
    // refused.
    if (static_cast<int>(m_mSocks.size()) >= m_iMaxSocks)
        return 1;
    m_mSocks[socket] = m_iSockCount;
    ++m_iSockCount;
    return 0;
}

// The generation check and the insertion share one hold of the lock, so no reset can come between
// them.
int QivoSocketPool::AddSock(CQivoSocket* socket, unsigned generation)
{
    CAttachCritical guard(m_lock);
    // Connected to the server of before a reset: 2, the pool keeps it not.
    return generation == m_uGeneration ? AddSock(socket) : 2;
}

int QivoSocketPool::closeAllSocks()
{
    CAttachCritical guard(m_lock);
    if (m_iSockCount != 0) {
        for (auto& entry : m_mSocks)
            Drop(entry.first);
    }
    m_mSocks.clear();
    m_iSockCount = 0;
    // Raised even when the pool was empty: a connect may be under way, and its socket must still
    // be refused.
    ++m_uGeneration;
    printf("closeAllSocks done , m_usSockCount:%d\n", static_cast<int>(m_mSocks.size()));
    printf("%s", kRule);
    return m_iSockCount;
}

// The caller must take the entry out of the map under the same lock, because the socket is gone
// now or may go at its user's release.
void QivoSocketPool::Drop(CQivoSocket* socket)
{
    // A socket in use is closed and freed by its user's release.
    if (socket->m_iInUse.Mark().Retire())
        delete socket;
}

void QivoSocketPool::BeforeFork()
{
    m_lock.Lock();
}

void QivoSocketPool::AfterForkInParent()
{
    m_lock.Unlock();
}

void QivoSocketPool::AfterForkInChild()
{
    m_lock.Renew();
    // Set aside without closing: parent and child share these connections, and requests from both
    // on one stream would mix. The settings stay, so the child's next request connects a socket of
    // its own.
    for (auto& entry : m_mSocks)
        m_vParentSocks.push_back(entry.first);
    m_mSocks.clear();
    m_iSockCount = 0;
}

void QivoSocketPool::CloseSocket(CQivoSocket* socket)
{
    if (socket)
        socket->CloseKeepAliveSocket();
}

CQivoSocket* QivoSocketPool::GetASockInMap(int* code)
{
    *code = 0;
    CQivoSocket* found = nullptr;
    ConnectSettings settings;
    {
        CAttachCritical guard(m_lock);
        if (m_mSocks.empty()) {
            if (m_iMaxSocks < m_iSockCount)
                return nullptr;
        } else {
            // Reserved here, under the lock, so that two requests never share one socket.
            for (auto& entry : m_mSocks) {
                if (entry.first->m_iInUse.Mark().TryAcquire()) {
                    found = entry.first;
                    break;
                }
            }
            // Possible after SetParams lowered the maximum: with 4 pooled and a maximum of 2 the
            // code is set, yet an idle socket is still returned. Callers must look at the pointer
            // as well as the code.
            if (m_iSockCount > m_iMaxSocks) {
                *code = QIVO_ERR_POOL_LIMIT;
                printf("...create socket error, socket cout = %d, over limit\n", m_iSockCount);
            }
            if (found || *code != 0) {
                if (found)
                    found->m_iInUse = 1;
                return found;
            }
        }
        settings = TakeSettings();
    }
    found = Connect(settings);
    if (!found) {
        *code = QIVO_ERR_NET_CONNECT;
        printf("...create socket error, errorid = %d\n", QIVO_ERR_NET_CONNECT);
        return nullptr;
    }
    const int added = AddSock(found, settings.generation);
    // 1 means the pool is full, 2 that it was emptied during the connect. With a maximum of 2 and
    // both busy, the third request still gets a connected socket, along with QIVO_ERR_POOL_LIMIT;
    // for 2 the code stays 0.
    if (added != 0) {
        // Not pooled: the request uses it once and its release frees it.
        found->m_iInUse.Mark().OwnedByUser();
    }
    if (added == 1) {
        *code = QIVO_ERR_POOL_LIMIT;
        printf("...create socket error, socket cout = %d, over limit\n", GetSockCount());
    } else if (added == 0) {
        printf("...create one sockt, socket cout = %d\n", GetSockCount());
    }
    found->m_iInUse = 1;
    return found;
}

// Finds only sockets marked in use; an idle one with the same number gives null.
CQivoSocket* QivoSocketPool::FindSock(int sock)
{
    CAttachCritical guard(m_lock);
    for (auto& entry : m_mSocks) {
        if (entry.first->GetKeepAliveSocket() == sock && entry.first->m_iInUse.load() == 1)
            return entry.first;
    }
    return nullptr;
}

int QivoSocketPool::DeleteSock(CQivoSocket* socket)
{
    CAttachCritical guard(m_lock);
    if (m_mSocks.empty())
        return 0;
    for (auto it = m_mSocks.begin(); it != m_mSocks.end(); ++it) {
        // Matches the object itself or another holding the same socket number. The test for 0 or
        // above keeps two unconnected sockets from matching by a shared negative number.
        if (it->first == socket ||
            (socket && socket->GetKeepAliveSocket() >= 0 && it->first->GetKeepAliveSocket() == socket->GetKeepAliveSocket())) {
            // Saved first, because erase makes the iterator invalid.
            CQivoSocket* dropped = it->first;
            m_mSocks.erase(it);
            Drop(dropped);
            --m_iSockCount;
            printf("...delete one sockt, socket cout = %d\n", m_iSockCount);
            return 0;
        }
    }
    printf("...delete one sockt and not find socket, socket cout = %d\n", m_iSockCount);
    return 1;
}
