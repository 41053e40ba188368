// The pooled connection of a service client: taken for one request and released after it, or held
// from the first block of a transfer to its last, so that no other request gets it in between.
#pragma once

#include "platform/types.h"

class HPTCPPullAgent;
class QivoServerIPPool;

class PooledLease
{
public:
    PooledLease() = default;
    ~PooledLease();
    PooledLease(const PooledLease&) = delete;
    PooledLease& operator=(const PooledLease&) = delete;

    // Holds the connection of the first block for every later block until the transfer ends.
    class Transfer
    {
    public:
        explicit Transfer(PooledLease& lease) : m_lease(lease) { m_lease.m_bTransfer = true; }
        ~Transfer() { m_lease.EndTransfer(); }
        Transfer(const Transfer&) = delete;
        Transfer& operator=(const Transfer&) = delete;

    private:
        PooledLease& m_lease;
    };

    // The connection for a request, marked busy: the held one for a later block of a transfer, else
    // one from the registry (a first block's by rotation, a later block's by the last socket), or null.
    // A held connection whose pool retired meanwhile still carries the transfer to its end.
    HPTCPPullAgent* Take(QivoServerIPPool* registry, bool firstBlock, ULONGLONG deadline, int* connectCode);
    // After a successful exchange: released unless a transfer holds it.
    void Done();
    // After a failed exchange and its retries: the failed connection is released; a retry connection
    // that succeeded replaces it while a transfer runs, and is released otherwise.
    void Settle(HPTCPPullAgent* winner);
    void EndTransfer();
    int LastSocket() const { return m_iLastSocket; }

private:
    void Release();

    HPTCPPullAgent* m_pAgent = nullptr;
    bool m_bTransfer = false;
    int m_iLastSocket = -1;
};
