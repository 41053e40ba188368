#include "clientapi/transport/service/PooledLease.h"

#include "clientapi/transport/HPTCPPullAgent.h"
#include "clientapi/transport/QivoServerIPPool.h"

PooledLease::~PooledLease()
{
    Release();
}

void PooledLease::Release()
{
    HPTCPPullAgent* agent = m_pAgent;
    m_pAgent = nullptr;
    m_bRetryConnection = false;
    if (agent)
        agent->Release();
}

HPTCPPullAgent* PooledLease::Take(QivoServerIPPool* registry, bool firstBlock, ULONGLONG deadline, int* connectCode)
{
    *connectCode = 0;
    if (m_pAgent && !firstBlock && m_bTransfer) {
        if (!m_bRetryConnection && m_pAgent->IsRetiredByPool()) {
            // The pool was closed or reset under the transfer: its later blocks have no connection.
            Release();
            return nullptr;
        }
        return m_pAgent;
    }
    Release();
    if (!registry)
        return nullptr;
    m_pAgent = firstBlock ? registry->GetASockInMap(connectCode, deadline)
                          : registry->GetASockInMapBySocketID(m_iLastSocket);
    if (m_pAgent)
        m_iLastSocket = m_pAgent->GetSocket();
    return m_pAgent;
}

void PooledLease::Done()
{
    if (!m_bTransfer)
        Release();
}

void PooledLease::Settle(HPTCPPullAgent* winner)
{
    Release();
    if (winner && m_bTransfer) {
        m_pAgent = winner;
        m_bRetryConnection = true;
        m_iLastSocket = winner->GetSocket();
    } else if (winner) {
        winner->Release();
    }
}

void PooledLease::EndTransfer()
{
    m_bTransfer = false;
    Release();
}
