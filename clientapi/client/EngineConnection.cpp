/*
 * Opens one connection for a chunked transfer and closes it when the object goes out of scope.
 * Open must succeed before Get returns a socket; with the pool on, Open returns 0 and Get stays
 * null. The object keeps a reference to the client, which must outlive it.
 */
#include "clientapi/client/EngineConnection.h"

#include <cstdlib>

#include "clientapi/client/CQivoClientProc.h"
#include "clientapi/transport/CQivoSocket.h"

EngineConnection::~EngineConnection()
{
    if (!m_socket)
        return;
    m_socket->CloseKeepAliveSocket();
    m_socket.reset();
    m_proc.m_hPooledSocket = -1;
}

int EngineConnection::Open()
{
    if (m_proc.m_bIsUsedSocketPool)
        return 0;
    char* end = nullptr;
    const long port = std::strtol(m_proc.m_strServerPort.c_str(), &end, 10);
    // The end check refuses trailing characters, such as "443x".
    if (m_proc.m_strServerPort.empty() || *end != '\0' || port <= 0 || port > 65535)
        return 3001;
    auto socket = std::make_unique<CQivoSocket>(m_proc.m_bIsHttps);
    const int rc = socket->ConnectServer(m_proc.m_strServerIP.c_str(), static_cast<unsigned short>(port),
                                         m_proc.m_iKeepTime, m_proc.m_iKeepInterval, m_proc.m_iKeepCount,
                                         m_proc.m_iTimeOut, m_proc.m_bIsUsedSocketPool ? 1 : 0);
    if (rc != 0)
        return rc;
    // Kept only after a successful connect, so after a failure the destructor leaves
    // m_hPooledSocket alone.
    m_socket = std::move(socket);
    return 0;
}
