/*
 * Keeps a map of connections to one server and lends each request one that it holds alone until
 * release. ResetServer sets the address and fills the map; GetASockInMap then takes a free
 * connection, adds one or waits until the deadline. A probe thread contacts the server separately
 * and sets m_iServerAlive; while that is 0, requests fail at once and start a refill, one at a
 * time. m_mapLock guards the map and m_serverLock the address, taken in that order. Connects run
 * outside both, and m_uGeneration tells a running fill that the map was emptied meanwhile.
 */
#include "clientapi/transport/QivoClientConnectionPoolNew.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <chrono>

#include "clientapi/codec/AttachCritical.h"
#include "clientapi/codec/LogSetup.h"
#include "clientapi/transport/QivoTlsSettings.h"
#include "clientapi/transport/SocketIo.h"
#include "clientapi/transport/TransportCodes.h"
#include "platform/kernel.h"
#include "platform/winsock.h"

namespace {

const char kSource[] = "QivoClientConnectionPoolNew";

// Shared by every pool in the process: the pause between two probes and the time-out of each stage
// of a probe.
std::atomic<DWORD> g_probeIntervalMs{1000};
std::atomic<DWORD> g_probeTimeoutMs{900};

// The thread gets a plain pointer and keeps nothing alive; the pool outlives it because the
// destructor joins it through Close and StopProbe.
DWORD WINAPI ProbeThread(LPVOID param)
{
    static_cast<QivoClientConnectionPoolNew*>(param)->DetectionCheckCommunicationWorkerProc();
    return 0;
}

// Slice of a probe wait: a closing pool stops its probe within about this long.
constexpr int kProbeSliceMs = 20;

// Waits like SocketIo::WaitSocket, in short slices, and gives up once run is cleared.
int WaitWhileRunning(SOCKET s, int sets, int timeoutMs, const std::atomic<int>& run, int* ready = nullptr)
{
    // A negative time-out counts as 0, which still gives one immediate check of the socket.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        const int left = SocketIo::RemainingMs(deadline);
        const int rc = SocketIo::WaitSocket(s, sets, std::min(left, kProbeSliceMs), ready);
        // The slice that covers the rest of the time is the last one. With 50 ms and no event the
        // waits are about 20, 20 and 10 ms, and the third returns 0. A cleared run also ends the
        // loop with 0, so callers see it as a time-out.
        if (rc != 0 || left <= kProbeSliceMs || !run)
            return rc;
    }
}

// Connects s within timeoutMs; true when connected.
bool ConnectWithin(SOCKET s, const sockaddr_in& address, int timeoutMs, const std::atomic<int>& run)
{
    SocketIo::SetNonBlocking(s, true);
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
        return true;
    // On a non-blocking socket WSAEWOULDBLOCK means the connect is under way; other errors are
    // final.
    if (WSAGetLastError() != WSAEWOULDBLOCK)
        return false;
    int sets = 0;
    // Winsock reports a refused connect in the except set, so waiting for write alone would sit
    // out the whole time-out. The pending socket error is checked as well before the connect
    // counts as done.
    return WaitWhileRunning(s, SocketIo::kWrite | SocketIo::kExcept, timeoutMs, run, &sets) == 1 &&
           (sets & SocketIo::kWrite) && SocketIo::ConnectError(s) == 0;
}

// Reads what the server answers within timeoutMs; the count of bytes read.
int ReadAnswer(SOCKET s, int timeoutMs, const std::atomic<int>& run)
{
    char buffer[4096];
    if (WaitWhileRunning(s, SocketIo::kRead, timeoutMs, run) != 1)
        return 0;
    // One recv is enough, since the probe only asks whether the server answers. A closed
    // connection and an error both give 0, the same as silence.
    const int n = recv(s, buffer, sizeof(buffer), 0);
    return n > 0 ? n : 0;
}

// Sends the probe request over TLS on an already connected socket and returns the size of the
// first piece of the answer, or 0 when a step fails. The session and context live for this one
// call; the socket remains ProbeOnce's to close.
int TlsExchange(SOCKET s, const std::string& server, const std::string& request, int timeoutMs, unsigned short port)
{
    const int fd = SocketIo::ToInt(s);
    SSL_CTX* ctx = QivoTlsSettings::CreateClientContext();
    SSL* ssl = QivoTlsSettings::CreateSession(ctx, fd, server);
    int received = 0;
    int sslError = 0;
    if (ssl && QivoTlsSettings::Handshake(ssl, fd, timeoutMs, &sslError) == 1) {
        if (QivoTlsSettings::WriteAll(ssl, fd, reinterpret_cast<const unsigned char*>(request.data()),
                                      static_cast<int>(request.size()), timeoutMs, &sslError) != 0) {
            QIVO_LOGE(kSource, "QivoClientConnectionPoolNew::DetectionCheckCommunicationWorkerProc",
                      "ssl send msg error: %s(errno: %d)mstrSerIp.c_str():%s,m_usSerPort:%d\n", strerror(errno), errno,
                      server.c_str(), port);
        } else {
            char buffer[4096];
            // One deadline covers all rounds of the loop, so a server that trickles records
            // without data cannot stretch the wait.
            const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
            for (;;) {
                const int rc = SSL_read(ssl, buffer, sizeof(buffer));
                if (rc > 0) {
                    received = rc;
                    break;
                }
                const int error = SSL_get_error(ssl, rc);
                // SSL_read can consume handshake or session records and still have no data to
                // return. Only the two WANT results can be continued after a wait; anything else,
                // a closed session included, ends the read.
                if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                    break;
                const int left = SocketIo::RemainingMs(deadline);
                // A read may need to send first, so the wait follows the direction OpenSSL asks
                // for, not the direction of the call.
                const int sets = error == SSL_ERROR_WANT_WRITE ? SocketIo::kWrite : SocketIo::kRead;
                if (left <= 0 || SocketIo::WaitSocket(s, sets, left) != 1)
                    break;
            }
        }
    }
    if (ssl)
        SSL_free(ssl);
    if (ctx)
        SSL_CTX_free(ctx);
    return received;
}

}  // namespace

void QivoClientConnectionPoolNew::SetProbeTiming(DWORD intervalMs, DWORD timeoutMs)
{
    g_probeIntervalMs = intervalMs;
    g_probeTimeoutMs = timeoutMs;
}

QivoClientConnectionPoolNew::QivoClientConnectionPoolNew()
{
    // A manual-reset event stays signalled once set, so a stop that comes while the probe thread
    // is busy is still seen at its next wait.
    m_hStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

QivoClientConnectionPoolNew::~QivoClientConnectionPoolNew()
{
    Close();
    if (m_hStopEvent)
        CloseHandle(m_hStopEvent);
}

void QivoClientConnectionPoolNew::Close()
{
    // Set before anything is torn down, so a running fill or refill sees it at its next check and
    // adds no more connections.
    m_bClosed = true;
    // Done before m_mapLock is taken, because the join can last as long as the running probe and
    // requests would be held up behind it. A second Close, as from the destructor, finds no thread
    // left to join.
    StopProbe();
    CAttachCritical guard(m_mapLock);
    DeleteAllSocks();
}

void QivoClientConnectionPoolNew::StopProbe()
{
    // StartProbe takes the same lock and tests m_iRun under it, so no thread can start once this
    // function has cleared the flag. It must not be called on the probe thread, which would wait
    // for itself.
    std::lock_guard<std::mutex> guard(m_probeStart);
    m_iRun = 0;
    if (m_hStopEvent)
        SetEvent(m_hStopEvent);
    if (m_hProbeThread) {
        WaitForSingleObject(m_hProbeThread, INFINITE);
        CloseHandle(m_hProbeThread);
        m_hProbeThread = nullptr;
    }
}

ULONGLONG QivoClientConnectionPoolNew::DeadlineOf(ULONGLONG deadline) const
{
    return SocketIo::DeadlineOf(deadline, m_nTimeOut);
}

std::string QivoClientConnectionPoolNew::GetServerIp()
{
    std::lock_guard<std::mutex> guard(m_serverLock);
    return m_strSerIp;
}

unsigned short QivoClientConnectionPoolNew::GetServerPort()
{
    std::lock_guard<std::mutex> guard(m_serverLock);
    return m_usSerPort;
}

size_t QivoClientConnectionPoolNew::GetSockCount()
{
    CAttachCritical guard(m_mapLock);
    return m_mSockPool.size();
}

void QivoClientConnectionPoolNew::SetParams(int maxSocks, int minSocks, int keepTime, int keepInterval, int keepCount,
                                            int timeOut, int logFlag)
{
    // Limits can be set only before the first ResetServer; afterwards the call changes nothing.
    CAttachCritical guard(m_mapLock);
    if (m_isInit == 1)
        return;
    m_nMaxSock = maxSocks;
    // Keeps the minimum from exceeding the maximum: 8 and 5 give a minimum of 5.
    m_nMinSock = std::min(minSocks, maxSocks);
    m_nKeepTime = keepTime;
    m_nKeepInterval = keepInterval;
    m_nkeepCount = keepCount;
    m_nTimeOut = timeOut;
    m_nLogFlag = logFlag;
    m_isInit = 0;
}

// Points the pool at a server and refills it. Returns 1 when the address is unchanged, and
// otherwise the result of the fill, where 0 means that no connect failed.
int QivoClientConnectionPoolNew::ResetServer(const char* serverIp, unsigned short port, int keepTime,
                                             int keepInterval, int keepCount, int timeOut, int httpsFlag,
                                             int probeFlag)
{
    int target = 0;
    {
        CAttachCritical guard(m_mapLock);
        const std::string server = serverIp ? serverIp : "";
        const std::string stored = GetServerIp();
        // An unchanged address leaves the connections alone, and the other arguments are then
        // ignored too, new time-outs included.
        if (server == stored && port == GetServerPort() && m_isInit == 1)
            return 1;
        QIVO_LOGI(kSource, "QivoClientConnectionPoolNew::ResetServer",
                  "this %x strServerIP:%s,m_strSerIp:%s usServerPort:%d,m_usSerPort:%d,isInit:%d\n",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), server.c_str(), stored.c_str(), port,
                  GetServerPort(), m_isInit.load());
        m_isInit = 1;
        m_nKeepTime = keepTime;
        m_nKeepInterval = keepInterval;
        m_nkeepCount = keepCount;
        m_nTimeOut = timeOut;
        m_nHttps = httpsFlag;
        target = m_nMaxSock;
        if (!m_mSockPool.empty()) {
            // A pool in use is rebuilt at its present size, not at its limit: with 4 connections
            // and a maximum of 10 the target is 4, while an empty pool aims for 10. Later requests
            // can still grow it. The size has to be read before DeleteAllSocks clears the map.
            target = static_cast<int>(m_mSockPool.size());
            DeleteAllSocks();
        }
        {
            // The scope ends before the log call. m_serverLock is a plain std::mutex, so calling
            // GetServerIp or GetServerPort while holding it would lock the thread against itself.
            std::lock_guard<std::mutex> serverGuard(m_serverLock);
            m_strSerIp = server;
            m_usSerPort = port;
        }
        QIVO_LOGI(kSource, "QivoClientConnectionPoolNew::ResetServer",
                  "this %x iSize:%d,m_mSockPool.size():%d,m_nMaxSock:%d\n",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), target,
                  static_cast<int>(m_mSockPool.size()), m_nMaxSock);
    }
    // The connects run without the map lock, so requests and closing never wait behind them.
    const int rc = fillNSocks(target);
    if (probeFlag != 0)
        StartProbe();
    return rc;
}

void QivoClientConnectionPoolNew::StartProbe()
{
    // One probe thread per pool; it follows the server text when it changes.
    std::lock_guard<std::mutex> guard(m_probeStart);
    // An existing handle means that the thread already runs, so repeated ResetServer calls add
    // none.
    if (!m_hProbeThread && m_iRun)
        m_hProbeThread = CreateThread(nullptr, 0, ProbeThread, this, 0, nullptr);
}

// Connects one connection at a time until the map holds target entries, and returns the last
// connect code. It also returns 0 when it stops because the pool was closed or emptied under it.
int QivoClientConnectionPoolNew::fillNSocks(int target)
{
    int code = 0;
    unsigned generation = 0;
    {
        CAttachCritical guard(m_mapLock);
        // Taken before the first connect. DeleteAllSocks raises the number, and ResetServer
        // changes the address under the same hold of m_mapLock, so an equal number later means
        // that the address is still the one connected to.
        generation = m_uGeneration;
    }
    for (;;) {
        {
            CAttachCritical guard(m_mapLock);
            if (m_bClosed || generation != m_uGeneration || static_cast<int>(m_mSockPool.size()) >= target)
                break;
        }
        HPTCPPullAgent* agent = CreateSock(&code);
        // The first failure ends the fill, so an unreachable server costs one connect time-out and
        // not one for each missing connection.
        if (code != 0) {
            delete agent;
            break;
        }
        CAttachCritical guard(m_mapLock);
        // Checked again because the lock was free during the connect: the pool may have closed,
        // changed server or been topped up by a request. The new connection is not in the map yet,
        // so nobody else can hold it and it is deleted directly.
        if (m_bClosed || generation != m_uGeneration || static_cast<int>(m_mSockPool.size()) >= target) {
            delete agent;
            break;
        }
        // The size serves as the next key, which works only while the keys run from 0 to size - 1;
        // EraseEntry keeps them so.
        m_mSockPool[static_cast<int>(m_mSockPool.size())] = agent;
    }
    CAttachCritical guard(m_mapLock);
    QIVO_LOGI(kSource, "QivoClientConnectionPoolNew::fillNSocks", "this %x %d N:%d,m_mSockPool:%d\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), target, code,
              static_cast<int>(m_mSockPool.size()));
    return code;
}

HPTCPPullAgent* QivoClientConnectionPoolNew::NewAgent(bool tls, int timeOut, int logFlag)
{
    HPTCPPullAgent* agent = new HPTCPPullAgent();
    agent->m_bTls = tls;
    agent->Init();
    agent->m_iTimeOut = timeOut;
    agent->m_iLogFlag = logFlag;
    return agent;
}

// Returns an agent even when the connect failed, with the reason in code; the caller then has to
// delete or release it.
HPTCPPullAgent* QivoClientConnectionPoolNew::CreateSock(int* code, ULONGLONG deadline)
{
    HPTCPPullAgent* agent = NewAgent(m_nHttps != 0, m_nTimeOut, m_nLogFlag);
    const std::string server = GetServerIp();
    *code = agent->Connect(server.c_str(), GetServerPort(), DeadlineOf(deadline));
    // Turns the mark from new to free. TryAcquire accepts only a free connection, so one left as
    // new could never be lent out.
    agent->SetBusy(0);
    return agent;
}

int QivoClientConnectionPoolNew::AddSock(HPTCPPullAgent* agent, int key)
{
    CAttachCritical guard(m_mapLock);
    // A full pool does not take the agent, which then stays with the caller.
    if (static_cast<int>(m_mSockPool.size()) >= m_nMaxSock)
        return 1;
    m_mSockPool[key] = agent;
    return 0;
}

// Removes the entry without touching the connection's mark; dropping it is left to the caller, who
// must hold m_mapLock. False means that the pool had already let go of it.
bool QivoClientConnectionPoolNew::EraseEntry(HPTCPPullAgent* agent)
{
    for (auto it = m_mSockPool.begin(); it != m_mSockPool.end(); ++it) {
        if (it->second != agent)
            continue;
        const int key = it->first;
        m_mSockPool.erase(it);
        // The last entry moves into the gap, so the keys stay 0 .. size - 1.
        auto last = m_mSockPool.find(static_cast<int>(m_mSockPool.size()));
        // After the erase, size() equals the old highest key. Removing key 1 from 0..4 leaves size
        // 4, so entry 4 moves to key 1 and the keys are 0..3. Removing key 4 itself finds nothing
        // to move.
        if (last != m_mSockPool.end() && last->first != key) {
            m_mSockPool[key] = last->second;
            m_mSockPool.erase(last);
        }
        return true;
    }
    return false;
}

void QivoClientConnectionPoolNew::DeleteSock(HPTCPPullAgent* agent)
{
    CAttachCritical guard(m_mapLock);
    // Only a connection still in the map is dropped, so a second call for the same one does
    // nothing.
    if (agent && EraseEntry(agent))
        HPTCPPullAgent::Drop(agent);
}

void QivoClientConnectionPoolNew::DeleteAllSocks()
{
    // Close, ResetServer and WorkerProc already hold this lock when they call, so it must stay one
    // that a thread can take again.
    CAttachCritical guard(m_mapLock);
    // A connection still carrying a request is freed by its user's release.
    for (auto& entry : m_mSockPool)
        HPTCPPullAgent::Drop(entry.second);
    m_mSockPool.clear();
    ++m_uGeneration;
}

HPTCPPullAgent* QivoClientConnectionPoolNew::CheckSock(HPTCPPullAgent* agent, int index, ULONGLONG deadline)
{
    (void)index;
    if (!agent || !agent->IsBroken())
        return agent;
    // The caller holds the connection, so it is reconnected in place, under the same key, without locks
    // that other requests wait for.
    CAttachCritical guard(m_checkLock);
    const std::string server = GetServerIp();
    // The time-out may have changed through ResetServer since this connection was made.
    agent->m_iTimeOut = m_nTimeOut;
    agent->Connect(server.c_str(), GetServerPort(), DeadlineOf(deadline));
    return agent;
}

// Makes a connection outside the map, so it does not count towards m_nMaxSock and works while all
// pooled ones are busy.
HPTCPPullAgent* QivoClientConnectionPoolNew::CreateRetrySock(ULONGLONG deadline)
{
    int code = 0;
    HPTCPPullAgent* agent = CreateSock(&code, deadline);
    // Replaces the free mark set by CreateSock with busy and retired together, the state in which
    // the user's release frees it.
    agent->OwnedByUser();
    return agent;
}

// Lends a connection that the caller must release. A null result with a code means a dead server,
// a closed pool or no free connection in time; a null result with code 0 means that the added
// connection could not be opened.
HPTCPPullAgent* QivoClientConnectionPoolNew::GetASockInMap(int* code, ULONGLONG deadline)
{
    *code = 0;
    if (!m_iServerAlive) {
        // m_bUsable is false while a refill runs, so requests arriving then fail without starting
        // or logging another.
        if (m_bUsable) {
            StartCheckThread();
            QIVO_LOGE(kSource, "QivoClientConnectionPoolNew::GetASockInMap", "Sock all delete lError:%d\r\n",
                      QIVO_ERR_NET_CONNECT);
        }
        *code = QIVO_ERR_NET_CONNECT;
        return nullptr;
    }
    // Fixed once, so waiting for a free connection and then connecting share one time limit and do
    // not each get a full one.
    deadline = DeadlineOf(deadline);
    for (;;) {
        HPTCPPullAgent* taken = nullptr;
        HPTCPPullAgent* added = nullptr;
        int index = 0;
        {
            CAttachCritical guard(m_mapLock);
            // A refill that is still running for a server marked alive again is waited for, within the
            // deadline; a dead server's requests were answered above at once.
            if (m_bClosed || (!m_bUsable && (!m_iServerAlive || SocketIo::RemainingMs(deadline) == 0))) {
                *code = QIVO_ERR_NET_CONNECT;
                return nullptr;
            }
            // During a refill the size counts as 0, so the request takes nothing and goes on to
            // the sleep below.
            const unsigned size = m_bUsable ? static_cast<unsigned>(m_mSockPool.size()) : 0;
            for (unsigned walked = 0; walked < size && !taken; ++walked) {
                m_iCurIndex = static_cast<int>(m_uCounter % size);
                ++m_uCounter;
                if (m_uCounter > size)
                    m_uCounter = 0;
                auto it = m_mSockPool.find(m_iCurIndex);
                // TryAcquire is atomic because a release happens without m_mapLock; the map lock
                // alone would not settle who owns the connection.
                if (it != m_mSockPool.end() && it->second->TryAcquire()) {
                    taken = it->second;
                    index = m_iCurIndex;
                }
            }
            if (!taken && m_bUsable && static_cast<int>(size) < m_nMaxSock) {
                // Tops the pool up by one connection for this request; it is connected below.
                added = NewAgent(m_nHttps != 0, m_nTimeOut, m_nLogFlag);
                // Marked busy before it enters the map, so no other request can take it
                // unconnected. It already counts in the size, which keeps parallel requests within
                // m_nMaxSock.
                added->SetBusy(1);
                m_mSockPool[static_cast<int>(size)] = added;
            }
        }
        if (taken)
            return CheckSock(taken, index, deadline);
        if (added) {
            const std::string server = GetServerIp();
            *code = added->Connect(server.c_str(), GetServerPort(), deadline);
            if (*code == 0)
                return added;
            {
                CAttachCritical guard(m_mapLock);
                if (EraseEntry(added))
                    HPTCPPullAgent::Drop(added);
            }
            // Drop only retires the connection, as it is still busy; this release frees it. If
            // DeleteAllSocks dropped it during the connect, EraseEntry finds nothing and the
            // release still frees it, once in both cases.
            added->Release();
            *code = 0;   // the caller reports 3816 for a pool that opened no connection
            return nullptr;
        }
        // Every connection is busy: wait for one, within the request's deadline.
        if (SocketIo::RemainingMs(deadline) == 0) {
            *code = QIVO_ERR_POOL_EMPTY;
            return nullptr;
        }
        // Releases signal nobody, so the wait is a short poll, with m_mapLock free between the
        // rounds.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// A match is returned already acquired, and the caller must release it. One that is in use is
// passed over, so null does not prove that the socket is not in the pool.
HPTCPPullAgent* QivoClientConnectionPoolNew::GetASockInMapBySocketID(int sock)
{
    CAttachCritical guard(m_mapLock);
    if (sock < 0)
        return nullptr;
    // A connection's socket is read only while holding it: its user may be closing or reconnecting it.
    for (auto& entry : m_mSockPool) {
        if (!entry.second->TryAcquire())
            continue;
        if (entry.second->GetSocket() == sock)
            return entry.second;
        entry.second->Release();
    }
    return nullptr;
}

void QivoClientConnectionPoolNew::StartCheckThread()
{
    bool expected = true;
    // Of several requests that see the dead server together, only the one that turns m_bUsable
    // from true to false goes on, so one refill runs at a time.
    if (!m_bUsable.compare_exchange_strong(expected, false))
        return;
    // The refill runs on its own thread and keeps the pool alive; the request that started it does not
    // wait for it, so no request waits longer than its time-out behind a dead server.
    std::shared_ptr<QivoClientConnectionPoolNew> self = weak_from_this().lock();
    // A pool not owned by a shared_ptr cannot be kept alive by a thread, so the refill then runs
    // here and the caller waits for it.
    if (!self) {
        WorkerProc();
        return;
    }
    try {
        std::thread([self] { self->WorkerProc(); }).detach();
    } catch (...) {
        // No thread started, so nothing else would set the flag again; restoring it lets a later
        // request try.
        m_bUsable = true;
    }
}

void QivoClientConnectionPoolNew::WorkerProc()
{
    {
        CAttachCritical guard(m_mapLock);
        DeleteAllSocks();
    }
    const unsigned self = static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
    if (m_nLogFlag)
        QIVO_LOGI(kSource, "QivoClientConnectionPoolNew::WorkerProc",
                  "check tcp thread WorkerProc start ======================== m_mSockPool:%d m_nMaxSock:%d %x\n",
                  static_cast<int>(GetSockCount()), m_nMaxSock, self);
    HPTCPPullAgent tester;
    tester.m_iTimeOut = m_nTimeOut;
    const std::string server = GetServerIp();
    int result = -1;
    // The first try is not counted as a repeat: an m_nkeepCount of 3 gives up to 4 attempts with 3
    // pauses, and none after the last. A success or a closed pool ends the loop early.
    for (int attempt = 0; attempt <= m_nkeepCount && !m_bClosed; ++attempt) {
        result = tester.createTestSocket(server.c_str(), GetServerPort());
        QIVO_LOGE(kSource, "QivoClientConnectionPoolNew::WorkerProc", "sockConn:%d num:%d,m_nkeepCount:%d,%x\n", result,
                  attempt, m_nkeepCount, self);
        if (result == 0)
            break;
        if (attempt < m_nkeepCount)
            Sleep(static_cast<DWORD>(std::max(0, m_nKeepInterval)));
    }
    if (m_nLogFlag)
        QIVO_LOGI(kSource, "QivoClientConnectionPoolNew::WorkerProc",
                  "check tcp thread end sockConn:%d========================%x\n", result, self);
    if (!m_bClosed)
        fillNSocks(m_nMaxSock);
    // Set last, so requests do not add connections of their own beside the refill. It is set after
    // a failed refill too, otherwise no later request could start the next one.
    m_bUsable = true;
}

// Asks the server over a fresh socket, so the result does not depend on pooled connections being
// free or intact. Any byte in reply counts as alive, whatever the response says.
bool QivoClientConnectionPoolNew::ProbeOnce(const std::string& server, unsigned short port, int https)
{
    // The limit applies to each stage and not to the whole probe: a slow connect followed by a
    // slow answer can take nearly twice 900 ms with the default.
    const int timeoutMs = static_cast<int>(g_probeTimeoutMs.load());
    SOCKET s = SocketIo::CreateTcpSocket();
    if (s == INVALID_SOCKET)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    bool resolved = SocketIo::ResolveHost(server.c_str(), &address.sin_addr) == 0;
    if (!resolved)
        QIVO_LOGE(kSource, "QivoClientConnectionPoolNew::DetectionCheckCommunicationWorkerProc",
                  "gethostbyname error %s\n", server.c_str());
    int received = 0;
    // m_iRun is tested again after the connect, so a closing pool sends no request.
    if (resolved && ConnectWithin(s, address, timeoutMs, m_iRun) && m_iRun) {
        const std::string request = SocketIo::BuildProbeRequest(server, std::to_string(port));
        if (https == 1) {
            received = TlsExchange(s, server, request, timeoutMs, port);
        } else if (SocketIo::SendAll(s, reinterpret_cast<const BYTE*>(request.data()),
                                     static_cast<int>(request.size()), timeoutMs) != 0) {
            QIVO_LOGE(kSource, "QivoClientConnectionPoolNew::DetectionCheckCommunicationWorkerProc",
                      "send msg error: %s(errno: %d)mstrSerIp.c_str():%s,m_usSerPort:%d\n", strerror(errno), errno,
                      server.c_str(), port);
        } else {
            received = ReadAnswer(s, timeoutMs, m_iRun);
        }
    }
    SocketIo::CloseSocket(s);
    return received > 0;
}

void QivoClientConnectionPoolNew::DetectionCheckCommunicationWorkerProc()
{
    int failures = 0;
    while (m_iRun) {
        const std::string server = GetServerIp();
        if (!server.empty()) {
            const bool answered = ProbeOnce(server, GetServerPort(), m_nHttps);
            // A probe cut short by StopProbe also returns false; leaving here keeps it from being
            // counted as a miss.
            if (!m_iRun)
                break;
            if (answered) {
                m_iServerAlive = 1;
                failures = 0;
            } else {
                ++failures;
            }
            // It takes more than kDeadAfterMisses misses in a row to mark the server dead, while a
            // single answer marks it alive and starts the count afresh.
            if (failures > kDeadAfterMisses)
                m_iServerAlive = 0;
        }
        // Waiting on the event instead of sleeping lets StopProbe end the pause at once. An empty
        // address skips the probe but still pauses here, so the loop does not spin.
        WaitForSingleObject(m_hStopEvent, g_probeIntervalMs.load());
    }
}
