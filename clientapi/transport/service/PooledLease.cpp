/*
 * Keeps at most one pooled connection and decides when it goes back: after one request, or at the
 * end of a transfer.
 */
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
    // Cleared before the call, so a second Release, such as the destructor's, finds nothing to
    // give back.
    m_pAgent = nullptr;
    if (agent)
        agent->Release();
}

HPTCPPullAgent* PooledLease::Take(QivoServerIPPool* registry, bool firstBlock, ULONGLONG deadline, int* connectCode)
{
    *connectCode = 0;
    // A transfer finishes on its connection, also when its pool retired meanwhile: the connection is
    // freed when the transfer releases it.
    if (m_pAgent && !firstBlock && m_bTransfer)
        return m_pAgent;
    Release();
    if (!registry)
        return nullptr;
    m_pAgent = firstBlock ? registry->GetASockInMap(connectCode, deadline)
                          : registry->GetASockInMapBySocketID(m_iLastSocket);
    // When no connection is found, the previous socket number stays for the next lookup.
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
    // The winner ends up either held or released here, so the caller must not release it.
    if (winner && m_bTransfer) {
        m_pAgent = winner;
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
