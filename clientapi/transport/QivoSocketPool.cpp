#include "clientapi/transport/QivoSocketPool.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "clientapi/codec/AttachCritical.h"
#include "clientapi/transport/TransportCodes.h"

namespace {
const std::string kRule(67, '^');
}

QivoSocketPool* QivoSocketPool::GetInstance()
{
    // Never destroyed, like the registry: nothing may reach a destroyed pool while the process exits.
    static QivoSocketPool* instance = new QivoSocketPool();
    return instance;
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

void QivoSocketPool::SetParams(int maxSocks, int minSocks, int keepTime, int keepInterval, int keepCount, int timeOut,
                               int isLog)
{
    CAttachCritical guard(m_lock);
    m_iMaxSocks = maxSocks;
    m_iMinSocks = std::min(minSocks, maxSocks);
    m_iKeepTime = keepTime;
    m_iKeepInterval = keepInterval;
    m_iKeepCount = keepCount;
    m_iTimeOut = timeOut;
    m_iIsLog = isLog;
    FillSocks(m_iMinSocks);
}

void QivoSocketPool::ResetServer(const char* server, unsigned short port, int keepTime, int keepInterval,
                                 int keepCount, int timeOut)
{
    CAttachCritical guard(m_lock);
    const std::string text = server ? server : "";
    if (text == m_strServer && port == m_usPort)
        return;
    printf("%s", kRule.c_str());
    printf("ip:%s To ip:%s, port:%d To port:%d\n", m_strServer.c_str(), text.c_str(), m_usPort, port);
    m_iKeepTime = keepTime;
    m_iKeepInterval = keepInterval;
    m_iKeepCount = keepCount;
    m_iTimeOut = timeOut;
    const int target = m_mSocks.empty() ? 1 : static_cast<int>(m_mSocks.size());
    printf("Reset and CloseAllSocks:\n");
    closeAllSocks();
    m_strServer = text;
    m_usPort = port;
    FillSocks(target);
}

CQivoSocket* QivoSocketPool::CreateSock()
{
    CAttachCritical guard(m_lock);
    auto* socket = new CQivoSocket(false);
    const int rc = socket->ConnectServer(m_strServer.c_str(), m_usPort, m_iKeepTime, m_iKeepInterval, m_iKeepCount,
                                         m_iTimeOut, 1);
    if (rc != 0) {
        printf("ConnectServer faild return %ld", static_cast<long>(rc));
        delete socket;
        return nullptr;
    }
    socket->m_iInUse = 0;
    return socket;
}

void QivoSocketPool::FillSocks(int target)
{
    CAttachCritical guard(m_lock);
    for (int i = m_iSockCount; i < target; ++i) {
        CQivoSocket* socket = CreateSock();
        if (!socket)
            continue;
        m_mSocks[socket] = m_iSockCount;
        ++m_iSockCount;
    }
}

int QivoSocketPool::AddSock(CQivoSocket* socket)
{
    CAttachCritical guard(m_lock);
    if (static_cast<int>(m_mSocks.size()) >= m_iMaxSocks)
        return 1;
    m_mSocks[socket] = m_iSockCount;
    ++m_iSockCount;
    return 0;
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
    printf("closeAllSocks done , m_usSockCount:%d\n", static_cast<int>(m_mSocks.size()));
    printf("%s", kRule.c_str());
    return m_iSockCount;
}

void QivoSocketPool::Drop(CQivoSocket* socket)
{
    // A socket in use is closed and freed by its user's release.
    if (socket->m_iInUse.Mark().Retire())
        delete socket;
}

void QivoSocketPool::CloseSocket(CQivoSocket* socket)
{
    if (socket)
        socket->CloseKeepAliveSocket();
}

CQivoSocket* QivoSocketPool::GetASockInMap(int* code)
{
    CAttachCritical guard(m_lock);
    *code = 0;
    CQivoSocket* found = nullptr;
    if (m_mSocks.empty()) {
        if (m_iMaxSocks >= m_iSockCount) {
            found = CreateSock();
            if (!found) {
                *code = QIVO_ERR_NET_CONNECT;
                printf("...create socket error, errorid = %d\n", QIVO_ERR_NET_CONNECT);
            } else if (AddSock(found) != 0) {
                *code = QIVO_ERR_POOL_LIMIT;
                found->m_iInUse.Mark().OwnedByUser();
                printf("...create socket error, socket cout = %d, GetASockInMap2 over limit\n", m_iSockCount);
            } else {
                printf("...create one sockt, socket cout = %d\n", m_iSockCount);
            }
        }
    } else {
        // Reserved here, under the lock, so that two requests never share one socket.
        for (auto& entry : m_mSocks) {
            if (entry.first->m_iInUse.Mark().TryAcquire()) {
                found = entry.first;
                break;
            }
        }
        if (m_iSockCount > m_iMaxSocks) {
            *code = QIVO_ERR_POOL_LIMIT;
            printf("...create socket error, socket cout = %d, over limit\n", m_iSockCount);
        } else if (!found) {
            found = CreateSock();
            if (!found) {
                *code = QIVO_ERR_NET_CONNECT;
                printf("...create one sockt, socket cout = %d\n", m_iSockCount);
            } else if (AddSock(found) != 0) {
                *code = QIVO_ERR_POOL_LIMIT;
                found->m_iInUse.Mark().OwnedByUser();
                printf("...create socket error, socket cout = %d, GetASockInMap1 over limit\n", m_iSockCount);
            } else {
                printf("...create one sockt, socket cout = %d\n", m_iSockCount);
            }
        }
    }
    if (found)
        found->m_iInUse = 1;
    return found;
}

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
        if (it->first == socket ||
            (socket && socket->GetKeepAliveSocket() >= 0 && it->first->GetKeepAliveSocket() == socket->GetKeepAliveSocket())) {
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
