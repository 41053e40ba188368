// The sends of the client object's request engines: on a connection of the server registry, on a
// one-shot socket, or on a kept-alive socket, each with its rule for repeating a failed send.
#pragma once

#include <functional>

#include "clientapi/records/SocketReply.h"
#include "clientapi/records/SocketRequest.h"

class CQivoSocket;
class QivoServerIPPool;

namespace enginesend {

// When a failed send is repeated.
enum class Repeat {
    Never,
    AnyFailure,            // every failure, up to the retries
    AfterConnectOrRecv,    // only when the first send gave 3804 or 3807; then every failure
};

// Runs send once and repeats it by the rule, at most retries more times, stopping at the first 0.
int WithRepeats(Repeat rule, int retries, const std::function<int()>& send);

// One exchange on a registry connection (marked busy meanwhile); 3816 when the registry has none.
// A repetition reconnects the same connection first when its server closed it.
int OverRegistry(QivoServerIPPool* registry, const SocketRequest& request, SocketReply& reply, Repeat rule,
                 int retries);

// Settings of the one-shot and kept-alive sends.
struct SocketSettings {
    bool tls = false;
    int isLog = 0;
    const char* logPath = "";
    int logSize = 10;
    int keepTime = 10;
    int keepInterval = 5;
    int keepCount = 3;
    int timeOut = 10;
    int usedSocketPool = 0;
};

// A request on a socket of its own, closed afterwards.
int OneShot(const SocketSettings& settings, const SocketRequest& request, SocketReply& reply, Repeat rule,
            int retries);

// One request on a kept-alive socket (connected on first use).
int KeepAlive(CQivoSocket& socket, const SocketSettings& settings, const SocketRequest& request,
              SocketReply& reply);

}  // namespace enginesend
