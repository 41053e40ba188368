#include "clientapi/transport/QivoClientConnectionPoolNew.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "clientapi/codec/AttachCritical.h"
#include "clientapi/codec/LogSetup.h"
#include "clientapi/transport/QivoTlsSettings.h"
#include "clientapi/transport/SocketIo.h"
#include "clientapi/transport/TransportCodes.h"
#include "platform/kernel.h"
#include "platform/winsock.h"

namespace {

const char kSource[] = "QivoClientConnectionPoolNew";

std::atomic<DWORD> g_probeIntervalMs{1000};
std::atomic<DWORD> g_probeTimeoutMs{900};

DWORD WINAPI ProbeThread(LPVOID param)
{
    static_cast<QivoClientConnectionPoolNew*>(param)->DetectionCheckCommunicationWorkerProc();
    return 0;
}

DWORD WINAPI RefillThread(LPVOID param)
{
    static_cast<QivoClientConnectionPoolNew*>(param)->WorkerProc();
    return 0;
}

// Connects s within timeoutMs; true when connected.
bool ConnectWithin(SOCKET s, const sockaddr_in& address, int timeoutMs)
{
    SocketIo::SetNonBlocking(s, true);
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
        return true;
    if (WSAGetLastError() != WSAEWOULDBLOCK)
        return false;
    int sets = 0;
    return SocketIo::WaitSocket(s, SocketIo::kWrite | SocketIo::kExcept, timeoutMs, &sets) == 1 &&
           (sets & SocketIo::kWrite) && SocketIo::ConnectError(s) == 0;
}

// Reads what the server answers within timeoutMs; the count of bytes read.
int ReadAnswer(SOCKET s, int timeoutMs)
{
    char buffer[4096];
    if (SocketIo::WaitSocket(s, SocketIo::kRead, timeoutMs) != 1)
        return 0;
    const int n = recv(s, buffer, sizeof(buffer), 0);
    return n > 0 ? n : 0;
}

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
            const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
            for (;;) {
                const int rc = SSL_read(ssl, buffer, sizeof(buffer));
                if (rc > 0) {
                    received = rc;
                    break;
                }
                const int error = SSL_get_error(ssl, rc);
                if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                    break;
                const int left = SocketIo::RemainingMs(deadline);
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
    m_hStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

QivoClientConnectionPoolNew::~QivoClientConnectionPoolNew()
{
    StopProbe();
    {
        CAttachCritical guard(m_mapLock);
        DeleteAllSocks();
    }
    ReapRetired(true);
    if (m_hStopEvent)
        CloseHandle(m_hStopEvent);
}

void QivoClientConnectionPoolNew::StopProbe()
{
    m_iRun = 0;
    if (m_hStopEvent)
        SetEvent(m_hStopEvent);
    if (m_hProbeThread) {
        WaitForSingleObject(m_hProbeThread, INFINITE);
        CloseHandle(m_hProbeThread);
        m_hProbeThread = nullptr;
    }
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
    CAttachCritical guard(m_mapLock);
    if (m_isInit == 1)
        return;
    m_nMaxSock = maxSocks;
    m_nMinSock = std::min(minSocks, maxSocks);
    m_nKeepTime = keepTime;
    m_nKeepInterval = keepInterval;
    m_nkeepCount = keepCount;
    m_nTimeOut = timeOut;
    m_nLogFlag = logFlag;
    m_isInit = 0;
}

int QivoClientConnectionPoolNew::ResetServer(const char* serverIp, unsigned short port, int keepTime,
                                             int keepInterval, int keepCount, int timeOut, int httpsFlag,
                                             int probeFlag)
{
    CAttachCritical guard(m_mapLock);
    const std::string server = serverIp ? serverIp : "";
    const std::string stored = GetServerIp();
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
    int target = m_nMaxSock;
    if (!m_mSockPool.empty()) {
        target = static_cast<int>(m_mSockPool.size());
        DeleteAllSocks();
    }
    {
        std::lock_guard<std::mutex> serverGuard(m_serverLock);
        m_strSerIp = server;
        m_usSerPort = port;
    }
    QIVO_LOGI(kSource, "QivoClientConnectionPoolNew::ResetServer", "this %x iSize:%d,m_mSockPool.size():%d,m_nMaxSock:%d\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), target, static_cast<int>(m_mSockPool.size()),
              m_nMaxSock);
    const int rc = fillNSocks(target);
    // One probe thread per pool; it follows the server text when it changes.
    if (probeFlag != 0 && !m_hProbeThread && m_iRun)
        m_hProbeThread = CreateThread(nullptr, 0, ProbeThread, this, 0, nullptr);
    return rc;
}

int QivoClientConnectionPoolNew::fillNSocks(int target)
{
    CAttachCritical guard(m_mapLock);
    int code = 0;
    while (static_cast<int>(m_mSockPool.size()) < target) {
        HPTCPPullAgent* agent = CreateSock(&code);
        if (code != 0) {
            delete agent;
            break;
        }
        m_mSockPool[static_cast<int>(m_mSockPool.size())] = agent;
    }
    QIVO_LOGI(kSource, "QivoClientConnectionPoolNew::fillNSocks", "this %x %d N:%d,m_mSockPool:%d\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), target, code,
              static_cast<int>(m_mSockPool.size()));
    return code;
}

HPTCPPullAgent* QivoClientConnectionPoolNew::CreateSock(int* code)
{
    HPTCPPullAgent* agent = new HPTCPPullAgent();
    agent->m_bTls = m_nHttps != 0;
    agent->Init();
    agent->m_iTimeOut = m_nTimeOut;
    agent->m_iLogFlag = m_nLogFlag;
    const std::string server = GetServerIp();
    *code = agent->thread_init(server.c_str(), GetServerPort());
    agent->SetBusy(0);
    return agent;
}

int QivoClientConnectionPoolNew::AddSock(HPTCPPullAgent* agent, int key)
{
    CAttachCritical guard(m_mapLock);
    if (static_cast<int>(m_mSockPool.size()) >= m_nMaxSock)
        return 1;
    m_mSockPool[key] = agent;
    return 0;
}

void QivoClientConnectionPoolNew::DeleteSock(HPTCPPullAgent* agent)
{
    CAttachCritical guard(m_mapLock);
    for (auto it = m_mSockPool.begin(); it != m_mSockPool.end(); ++it) {
        if (it->second == agent || (agent->GetSocket() >= 0 && it->second->GetSocket() == agent->GetSocket())) {
            HPTCPPullAgent* dropped = it->second;
            m_mSockPool.erase(it);
            if (dropped->GetBusy() == 1)
                m_retired.push_back(dropped);
            else
                delete dropped;
            return;
        }
    }
}

void QivoClientConnectionPoolNew::DeleteAllSocks()
{
    CAttachCritical guard(m_mapLock);
    for (auto& entry : m_mSockPool) {
        // A connection still carrying a request is deleted once its user releases it.
        if (entry.second->GetBusy() == 1)
            m_retired.push_back(entry.second);
        else
            delete entry.second;
    }
    m_mSockPool.clear();
    ReapRetired(false);
}

void QivoClientConnectionPoolNew::ReapRetired(bool force)
{
    CAttachCritical guard(m_mapLock);
    if (force) {
        // Give the users of retired connections the request time-out to finish.
        const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(SocketIo::SecondsToMs(m_nTimeOut));
        for (;;) {
            const bool busy = std::any_of(m_retired.begin(), m_retired.end(),
                                          [](HPTCPPullAgent* a) { return a->GetBusy() == 1; });
            if (!busy || SocketIo::RemainingMs(deadline) == 0)
                break;
            Sleep(1);
        }
    }
    auto keep = m_retired.begin();
    for (HPTCPPullAgent* agent : m_retired) {
        if (force || agent->GetBusy() != 1)
            delete agent;
        else
            *keep++ = agent;
    }
    m_retired.erase(keep, m_retired.end());
}

HPTCPPullAgent* QivoClientConnectionPoolNew::CheckSock(HPTCPPullAgent* agent, int index)
{
    (void)index;
    CAttachCritical mapGuard(m_mapLock);
    CAttachCritical guard(m_checkLock);
    if (!agent || agent->GetSocket() < 0)
        return agent;
    char byte = 0;
    const int n = recv(SocketIo::FromInt(agent->GetSocket()), &byte, 1, MSG_PEEK);
    if (!(n == SOCKET_ERROR && WSAGetLastError() == WSAECONNRESET))
        return agent;
    int key = -1;
    for (const auto& entry : m_mSockPool) {
        if (entry.second == agent)
            key = entry.first;
    }
    const int busy = agent->GetBusy();
    int code = 0;
    HPTCPPullAgent* fresh = CreateSock(&code);
    fresh->SetBusy(busy);
    if (key < 0) {
        // Not one of ours any more: the caller keeps its own connection.
        delete fresh;
        return agent;
    }
    m_mSockPool.erase(key);
    // The caller held the old connection; it is released here and replaced under the same key.
    agent->SetBusy(0);
    delete agent;
    m_mSockPool[key] = fresh;
    return fresh;
}

HPTCPPullAgent* QivoClientConnectionPoolNew::CreateRetrySock()
{
    CAttachCritical guard(m_checkLock);
    int code = 0;
    return CreateSock(&code);
}

HPTCPPullAgent* QivoClientConnectionPoolNew::GetASockInMap(int* code)
{
    *code = 0;
    if (!m_iServerAlive) {
        if (m_bUsable) {
            StartCheckThread();
            QIVO_LOGE(kSource, "QivoClientConnectionPoolNew::GetASockInMap", "Sock all delete lError:%d\r\n",
                      QIVO_ERR_NET_CONNECT);
        }
        *code = QIVO_ERR_NET_CONNECT;
        return nullptr;
    }
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(SocketIo::SecondsToMs(m_nTimeOut));
    for (;;) {
        {
            CAttachCritical guard(m_mapLock);
            if (!m_bUsable) {
                *code = QIVO_ERR_NET_CONNECT;
                return nullptr;
            }
            if (static_cast<int>(m_mSockPool.size()) < m_nMaxSock)
                fillNSocks(m_nMaxSock);
            *code = 0;
            const unsigned size = static_cast<unsigned>(m_mSockPool.size());
            if (size == 0)
                return nullptr;
            for (unsigned walked = 0; walked < size; ++walked) {
                m_iCurIndex = static_cast<int>(m_uCounter % size);
                ++m_uCounter;
                if (m_uCounter > size)
                    m_uCounter = 0;
                auto it = m_mSockPool.find(m_iCurIndex);
                if (it == m_mSockPool.end() || !it->second->TryAcquire())
                    continue;
                return CheckSock(it->second, m_iCurIndex);
            }
        }
        // Every connection is busy: wait for one, within the request time-out.
        if (SocketIo::RemainingMs(deadline) == 0) {
            *code = QIVO_ERR_POOL_EMPTY;
            return nullptr;
        }
        Sleep(1);
    }
}

HPTCPPullAgent* QivoClientConnectionPoolNew::GetASockInMapBySocketID(int sock)
{
    CAttachCritical guard(m_mapLock);
    for (auto& entry : m_mSockPool) {
        if (entry.second->GetSocket() == sock && sock >= 0 && entry.second->TryAcquire())
            return entry.second;
    }
    return nullptr;
}

void QivoClientConnectionPoolNew::StartCheckThread()
{
    bool expected = true;
    if (!m_bUsable.compare_exchange_strong(expected, false))
        return;
    HANDLE thread = CreateThread(nullptr, 0, RefillThread, this, 0, nullptr);
    if (!thread) {
        m_bUsable = true;
        return;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

void QivoClientConnectionPoolNew::WorkerProc()
{
    CAttachCritical guard(m_mapLock);
    DeleteAllSocks();
    const unsigned self = static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
    if (m_nLogFlag)
        QIVO_LOGI(kSource, "QivoClientConnectionPoolNew::WorkerProc",
                  "check tcp thread WorkerProc start ======================== m_mSockPool:%d m_nMaxSock:%d %x\n",
                  static_cast<int>(m_mSockPool.size()), m_nMaxSock, self);
    HPTCPPullAgent tester;
    tester.m_iTimeOut = m_nTimeOut;
    const std::string server = GetServerIp();
    int result = -1;
    for (int attempt = 0; attempt <= m_nkeepCount; ++attempt) {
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
    fillNSocks(m_nMaxSock);
    m_bUsable = true;
}

bool QivoClientConnectionPoolNew::ProbeOnce(const std::string& server, unsigned short port, int https)
{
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
    if (resolved && ConnectWithin(s, address, timeoutMs)) {
        const std::string request = SocketIo::BuildProbeRequest(server, std::to_string(port));
        if (https == 1) {
            received = TlsExchange(s, server, request, timeoutMs, port);
        } else if (SocketIo::SendAll(s, reinterpret_cast<const BYTE*>(request.data()),
                                     static_cast<int>(request.size()), timeoutMs) != 0) {
            QIVO_LOGE(kSource, "QivoClientConnectionPoolNew::DetectionCheckCommunicationWorkerProc",
                      "send msg error: %s(errno: %d)mstrSerIp.c_str():%s,m_usSerPort:%d\n", strerror(errno), errno,
                      server.c_str(), port);
        } else {
            received = ReadAnswer(s, timeoutMs);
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
            if (ProbeOnce(server, GetServerPort(), m_nHttps)) {
                m_iServerAlive = 1;
                failures = 0;
            } else {
                ++failures;
            }
            if (failures > kDeadAfterMisses)
                m_iServerAlive = 0;
        }
        WaitForSingleObject(m_hStopEvent, g_probeIntervalMs.load());
    }
}
