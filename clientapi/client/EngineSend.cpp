/*
 * Sends one prepared request over a pooled agent, a fresh socket or a caller's kept-alive socket.
 * The first two share the repeat rule in WithRepeats; KeepAlive sends once and leaves any repeat
 * to its caller.
 */
#include "clientapi/client/EngineSend.h"

#include "clientapi/transport/CQivoSocket.h"
#include "clientapi/transport/HPTCPPullAgent.h"
#include "clientapi/transport/QivoServerIPPool.h"
#include "clientapi/transport/TransportCodes.h"

namespace enginesend {

int WithRepeats(Repeat rule, int retries, const std::function<int()>& send)
{
    int code = send();
    if (code == 0 || rule == Repeat::Never)
        return code;
    if (rule == Repeat::AfterConnectOrRecv && code != QIVO_ERR_NET_CONNECT && code != QIVO_ERR_NET_RECV)
        return code;
    // The retries come on top of the first send: with 2 there are at most 3 sends, and the last
    // code is returned. The rule is tested only against the first failure; after that any error is
    // repeated.
    for (int i = 0; i < retries && code != 0; ++i)
        code = send();
    return code;
}

int OverRegistry(QivoServerIPPool* registry, const SocketRequest& request, SocketReply& reply, Repeat rule,
                 int retries)
{
    if (!registry)
        return QIVO_ERR_POOL_EMPTY;
    int code = 0;
    HPTCPPullAgent* agent = registry->GetASockInMap(&code);
    if (!agent)
        return QIVO_ERR_POOL_EMPTY;
    bool first = true;
    code = WithRepeats(rule, retries, [&]() {
        // Before each repeat the registry is asked about the agent and may hand back another; on
        // null the current one is used again.
        if (!first) {
            HPTCPPullAgent* again = registry->checkSocketInMap(agent, 0);
            if (again)
                agent = again;
        }
        first = false;
        return agent->C2SCommunication(request, reply);
    });
    // Runs once after the last send, on the agent held by then, whatever the result.
    agent->Release();
    return code;
}

int OneShot(const SocketSettings& settings, const SocketRequest& request, SocketReply& reply, Repeat rule,
            int retries)
{
    // Created outside the lambda, so all repeats share one socket object.
    CQivoSocket socket(settings.tls);
    return WithRepeats(rule, retries, [&]() {
        return socket.SendRequest(request, reply, settings.isLog, settings.logPath, settings.logSize);
    });
}

int KeepAlive(CQivoSocket& socket, const SocketSettings& settings, const SocketRequest& request,
              SocketReply& reply)
{
    return socket.SendRequestKeepAlive(request, reply, settings.keepTime, settings.keepInterval,
                                       settings.keepCount, settings.timeOut, settings.usedSocketPool);
}

}  // namespace enginesend
