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

void CQivoClientProc::ResetSocketPool()
{
    m_pSocketPool->ResetServer(m_strServerIP.c_str(), static_cast<unsigned short>(serverinfo::AtoiText(m_strServerPort.c_str())),
                               m_iKeepTime, m_iKeepInterval, m_iKeepCount, m_iTimeOut, m_bIsHttps);
}

int CQivoClientProc::SetConfigFilePath(const char* folder)
{
    CAttachCritical guard(m_resultLock);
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
    TakeTransports();
    if (m_bIsUsedSocketPool) {
        ResetSocketPool();
        m_pSocketPool->SetParams(m_iMaxSocks, m_iMinSocks, m_iKeepTime, m_iKeepInterval, m_iKeepCount, m_iTimeOut,
                                 m_iIsLog);
    }
    if (m_iIsConnect && m_iConnectServer)
        m_lErrCode = SetServerInfo(m_strServerIP.c_str(), serverinfo::AtoiText(m_strServerPort.c_str()));
    return m_lErrCode;
}

int CQivoClientProc::InitServerConnect(const char* ip, int port)
{
    CAttachCritical guard(m_resultLock);
    CLIENT_LOG("CQivoClientProc::InitServerConnect", "enter InitServerConnect pszServerIP:%s usServerPort:%d\n",
               ip ? ip : "", port);
    m_lErrCode = 0;
    if (ip && *ip)
        m_lErrCode = SetServerInfo(ip, port);
    return m_lErrCode;
}

int CQivoClientProc::SetServerInfo(const char* ip, int port)
{
    CLIENT_LOG("CQivoClientProc::SetServerInfo", "enter SetServerInfo pszServerIP:%s usServerPort:%d\n",
               ip ? ip : "", port);
    CAttachCritical guard(m_serverLock);
    m_lErrCode = 0;
    if (port > 0 && port < 65536)
        m_strServerPort = std::to_string(port);
    if (ip && *ip)
        m_strServerIP = ip;
    const unsigned short serverPort = static_cast<unsigned short>(serverinfo::AtoiText(m_strServerPort.c_str()));
    if (m_bIsUsedSocketPool && m_pSocketPool)
        ResetSocketPool();
    if (m_bIsUsedNewTCP) {
        TakeTransports();
        m_pServerIPPool->SetPoolParams(m_iMaxSocks, m_iMinSocks, m_iKeepTime, m_iKeepInterval, m_iKeepCount,
                                       m_iTimeOut, m_iIsLog);
        // The process's pools give way to this object's servers at once; requests of other handles that
        // run meanwhile finish on the pools they took.
        std::vector<ServerAddress> servers{ServerAddress{m_strServerIP, serverPort}};
        servers.insert(servers.end(), m_vLoadBalancing.begin(), m_vLoadBalancing.end());
        m_lErrCode = m_pServerIPPool->ReplaceAllServers(servers, m_iKeepTime, m_iKeepInterval, m_iKeepCount,
                                                        m_iTimeOut, m_bIsHttps, m_iProbe);
    }
    SetUpPullAgent();
    return m_lErrCode;
}

int CQivoClientProc::FinalizeServerConnect()
{
    if (m_bIsUsedNewTCP && m_pServerIPPool)
        m_pServerIPPool->CloseAllServers();
    return ResetResult(1);
}

void CQivoClientProc::HoldLocksForFork()
{
    m_resultLock.Lock();
    m_serverLock.Lock();
}

void CQivoClientProc::LetGoLocksAfterFork(bool child)
{
    if (child) {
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
    m_pPullAgent->m_iTimeOut = m_iTimeOut;
    m_pPullAgent->m_bTls = m_bIsHttpsNewTCP;
    m_pPullAgent->Init();
}
