// Life of the client object and the set-up of its server connections.
#include "clientapi/client/CQivoClientProc.h"

#include <cstring>

#include "clientapi/codec/AttachCritical.h"
#include "clientapi/codec/LogSetup.h"
#include "clientapi/client/ClientLog.h"
#include "clientapi/transport/HPTCPPullAgent.h"
#include "clientapi/transport/QivoServerIPPool.h"
#include "clientapi/transport/QivoSocketPool.h"
#include "clientapi/client/ServerInfoKeys.h"
#include "platform/paths.h"

// Creates and ends a client object and turns its stored settings into live server connections. A
// server change follows one path: the settings are changed under m_resultLock and m_serverLock,
// copied into a ServerSetup, and the connects then run on that copy with both locks released.
// m_serverOrder is taken before the other two and keeps the changes of one object from
// overlapping. The code of the connect is written back afterwards under the same two locks, taken
// in the same order.
CQivoClientProc::CQivoClientProc()
{
    char system[256] = {};
    GetSystemDirectoryA(system, sizeof(system) - 1);
    m_strConfigPath = std::string(system) + "\\" + "ServerInfo.ini";
    // With no file, host and port stay empty and every other key keeps its default.
    m_strServerIP.clear();
    m_strServerPort.clear();
    if (PathFileExistsA(m_strConfigPath.c_str()))
        GetConfigInfo();
    m_iBlockPosition = 1;
    // Comes after GetConfigInfo, because the flags read there decide which process-wide transports
    // are fetched. With no file, the default m_bIsUsedNewTCP fetches the registry.
    TakeTransports();
    CLogSetup::Instance().SetOutputEnabled(true);
}

CQivoClientProc::~CQivoClientProc()
{
    FinalizeServerConnect();
    RemoveTempOutputFile();
}

void CQivoClientProc::Destroy(int flags)
{
    // Bit 0 alone decides: flags 1 and 3 free the memory, 0 and 2 just run the destructor.
    if (flags & 1)
        delete this;
    else
        this->~CQivoClientProc();
}

// The process-wide transports that the flags ask for.
void CQivoClientProc::TakeTransports()
{
    if (m_bIsUsedSocketPool && !m_pSocketPool)
        m_pSocketPool = QivoSocketPool::GetInstance();
    if ((m_bIsUsedSocketPool || m_bIsUsedNewTCP) && !m_pServerIPPool)
        m_pServerIPPool = QivoServerIPPool::GetInstance();
}

// The server settings of a change, with the transports they ask for; under m_resultLock and m_serverLock.
ServerSetup CQivoClientProc::TakeServerSetup()
{
    TakeTransports();
    ServerSetup setup;
    setup.ip = m_strServerIP;
    setup.port = static_cast<unsigned short>(serverinfo::AtoiText(m_strServerPort.c_str()));
    setup.balancing = m_vLoadBalancing;
    setup.keepTime = m_iKeepTime;
    setup.keepInterval = m_iKeepInterval;
    setup.keepCount = m_iKeepCount;
    setup.timeOut = m_iTimeOut;
    setup.maxSocks = m_iMaxSocks;
    setup.minSocks = m_iMinSocks;
    setup.isLog = m_iIsLog;
    setup.probe = m_iProbe;
    setup.https = m_bIsHttps;
    // A transport that is switched off is passed as null even if its pointer is still set, so
    // ConnectServers needs to test just the pointers.
    setup.socketPool = m_bIsUsedSocketPool ? m_pSocketPool : nullptr;
    setup.registry = m_bIsUsedNewTCP ? m_pServerIPPool : nullptr;
    return setup;
}

void CQivoClientProc::ResetSocketPool(const ServerSetup& setup)
{
    setup.socketPool->ResetServer(setup.ip.c_str(), setup.port, setup.keepTime, setup.keepInterval, setup.keepCount,
                                  setup.timeOut, setup.https);
}

int CQivoClientProc::SetConfigFilePath(const char* folder)
{
    CAttachCritical order(m_serverOrder);
    ServerSetup setup;
    int port = 0;
    bool connect = false;
    {
        CAttachCritical result(m_resultLock);
        CAttachCritical server(m_serverLock);
        m_lErrCode = 0;
        if (!folder || !*folder) {
            CLIENT_LOG("CQivoClientProc::SetConfigFilePath",
                       "[SetConfigFilePath] strlen(pszConfigFilePath):%d pszConfigFilePath:%s\n",
                       folder ? static_cast<int>(std::strlen(folder)) : 0, folder ? folder : "");
            return Fail(3001);
        }
        m_strConfigPath = std::string(folder) + "/" + "ServerInfo.ini";
        m_lErrCode = GetConfigInfo();
        CLIENT_LOG("CQivoClientProc::SetConfigFilePath", "GetConfigInfo() m_iMaxSocks:%d\n", m_iMaxSocks);
        setup = TakeServerSetup();
        port = serverinfo::AtoiText(m_strServerPort.c_str());
        connect = m_iIsConnect && m_iConnectServer;
    }
    if (setup.socketPool) {
        ResetSocketPool(setup);
        setup.socketPool->SetParams(setup.maxSocks, setup.minSocks, setup.keepTime, setup.keepInterval,
                                    setup.keepCount, setup.timeOut, setup.isLog);
    }
    // SetServerInfo takes m_serverOrder again while this thread already holds it, so that lock
    // must allow re-entry by its owner. It also clears the last code, so its own answer is what
    // the caller gets.
    if (connect)
        return SetServerInfo(setup.ip.c_str(), port);
    return m_lErrCode;
}

int CQivoClientProc::InitServerConnect(const char* ip, int port)
{
    CLIENT_LOG("CQivoClientProc::InitServerConnect", "enter InitServerConnect pszServerIP:%s usServerPort:%d\n",
               ip ? ip : "", port);
    {
        // The guard ends with this block, because SetServerInfo takes m_serverOrder first;
        // entering it with m_resultLock held would reverse the lock order and could deadlock with
        // another change.
        CAttachCritical guard(m_resultLock);
        m_lErrCode = 0;
    }
    return ip && *ip ? SetServerInfo(ip, port) : 0;
}

int CQivoClientProc::SetServerInfo(const char* ip, int port)
{
    CLIENT_LOG("CQivoClientProc::SetServerInfo", "enter SetServerInfo pszServerIP:%s usServerPort:%d\n",
               ip ? ip : "", port);
    CAttachCritical order(m_serverOrder);
    ServerSetup setup;
    {
        CAttachCritical result(m_resultLock);
        CAttachCritical server(m_serverLock);
        m_lErrCode = 0;
        // Ports 1 to 65535 replace the stored text; 0 or 65536 leaves the old port in use, as a
        // null or empty address leaves the old host.
        if (port > 0 && port < 65536)
            m_strServerPort = std::to_string(port);
        if (ip && *ip)
            m_strServerIP = ip;
        setup = TakeServerSetup();
    }
    const int code = ConnectServers(setup);
    CAttachCritical result(m_resultLock);
    CAttachCritical server(m_serverLock);
    SetUpPullAgent();
    m_lErrCode = code;
    return code;
}

// The transports of the setup turn to its servers; no lock of the object is held meanwhile.
int CQivoClientProc::ConnectServers(const ServerSetup& setup)
{
    if (setup.socketPool)
        ResetSocketPool(setup);
    if (!setup.registry)
        return 0;
    setup.registry->SetPoolParams(setup.maxSocks, setup.minSocks, setup.keepTime, setup.keepInterval,
                                  setup.keepCount, setup.timeOut, setup.isLog);
    // The process's pools give way to this object's servers at once; requests of other handles that run
    // meanwhile finish on the pools they took.
    std::vector<ServerAddress> servers{ServerAddress{setup.ip, setup.port}};
    // The object's own server leads the list; with two balancing entries the registry gets three.
    servers.insert(servers.end(), setup.balancing.begin(), setup.balancing.end());
    return setup.registry->ReplaceAllServers(servers, setup.keepTime, setup.keepInterval, setup.keepCount,
                                             setup.timeOut, setup.https, setup.probe);
}

int CQivoClientProc::FinalizeServerConnect()
{
    if (m_bIsUsedNewTCP && m_pServerIPPool)
        m_pServerIPPool->CloseAllServers();
    return ResetResult(1);
}

void CQivoClientProc::HoldLocksForFork()
{
    // The server changes take the two locks in this order too, so a fork in one thread cannot
    // deadlock with a change in another.
    m_resultLock.Lock();
    m_serverLock.Lock();
}

void CQivoClientProc::LetGoLocksAfterFork(bool child)
{
    if (child) {
        // Just the forking thread exists in the child, so a lock held by another thread would
        // never be released there. m_serverOrder may be held by such a thread, as the fork did not
        // wait for it.
        m_serverOrder.Renew();
        m_serverLock.Renew();
        m_resultLock.Renew();
        return;
    }
    m_serverLock.Unlock();
    m_resultLock.Unlock();
}

// The object's own pull agent follows the IsUsedNewTCP flag.
void CQivoClientProc::SetUpPullAgent()
{
    if (!m_bIsUsedNewTCP)
        return;
    if (!m_pPullAgent)
        m_pPullAgent.reset(new HPTCPPullAgent());
    // The fields are written again on each call, so an agent kept from an earlier call has the
    // current values before Init.
    m_pPullAgent->m_iTimeOut = m_iTimeOut;
    m_pPullAgent->m_bTls = m_bIsHttpsNewTCP;
    m_pPullAgent->Init();
}
