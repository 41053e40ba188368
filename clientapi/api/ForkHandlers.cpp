#include "clientapi/api/ForkHandlers.h"

#include <pthread.h>

#include <mutex>

#include "clientapi/api/HandleRegistry.h"
#include "clientapi/codec/LogPort.h"
#include "clientapi/codec/LogSetup.h"
#include "clientapi/transport/QivoServerIPPool.h"
#include "clientapi/transport/QivoSocketPool.h"
#include "clientapi/transport/QivoTlsSettings.h"

void ForkHandlers::Watch()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The objects the handlers lock are made first, so no handler makes one while the process forks.
        CLogSetup::Instance();
        QivoServerIPPool::GetInstance();
        QivoSocketPool::GetInstance();
        pthread_atfork(&ForkHandlers::Prepare, &ForkHandlers::InParent, &ForkHandlers::InChild);
    });
}

// Callers' objects, then the pooled transports (the registry and the socket pool), then the settings
// they read. The log's lock guards only the line being written: a child makes it anew. None of these
// locks is held across a connect, a send or a receive, so a fork waits only for field updates and
// never for a server.
void ForkHandlers::Prepare()
{
    HandleRegistry::BeforeFork();
    QivoServerIPPool::GetInstance()->BeforeFork();
    QivoSocketPool::GetInstance()->BeforeFork();
    QivoTlsSettings::BeforeFork();
}

void ForkHandlers::InParent()
{
    QivoTlsSettings::AfterFork();
    QivoSocketPool::GetInstance()->AfterForkInParent();
    QivoServerIPPool::GetInstance()->AfterForkInParent();
    HandleRegistry::AfterFork(false);
}

void ForkHandlers::InChild()
{
    LogPortRenewLock();
    QivoTlsSettings::AfterFork();
    QivoSocketPool::GetInstance()->AfterForkInChild();
    QivoServerIPPool::GetInstance()->AfterForkInChild();
    HandleRegistry::AfterFork(true);
}
