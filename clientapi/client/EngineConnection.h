// The connection a chunked stream engine opens for itself when the socket pool is off: one kept-alive
// connection (TLS with https) for every chunk of the transfer, closed once at the end.
#pragma once

#include <memory>

class CQivoClientProc;
class CQivoSocket;

class EngineConnection
{
public:
    explicit EngineConnection(CQivoClientProc& proc) : m_proc(proc) {}
    ~EngineConnection();
    EngineConnection(const EngineConnection&) = delete;
    EngineConnection& operator=(const EngineConnection&) = delete;

    // Connects unless the socket pool is on: 0 or the connect code.
    int Open();
    // The connection for the chunk requests; null when the pool lends them.
    CQivoSocket* Get() const { return m_socket.get(); }

private:
    CQivoClientProc& m_proc;
    std::unique_ptr<CQivoSocket> m_socket;
};
