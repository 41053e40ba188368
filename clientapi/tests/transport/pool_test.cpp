// The pooled transport across three fake servers on 127.0.0.1-3: round robin, probes that mark a
// server dead and alive, replaced connections, blocks that stay on one connection, and shutdown.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "clientapi/tests/transport/transport_fixture.h"
#include "clientapi/transport/QivoServerIPPool.h"
#include "clientapi/transport/QivoTlsSettings.h"
#include "clientapi/transport/TransportCodes.h"
#include "platform/kernel.h"

using namespace fakeserver;
using namespace transport_test;

namespace {

constexpr int kBusyMachineMs = 30000;

// The server has read every connection made to it before the call to its end. A marker request on a
// new connection is answered only after the server accepted every earlier connection (it accepts in
// order); once the marker's connection is closed, none is left open.
bool Drained(const FakeSignServer& server)
{
    {
        HPTCPPullAgent marker;
        marker.Init();
        const ULONGLONG deadline = GetTickCount64() + kBusyMachineMs;
        if (marker.Connect(server.Address().c_str(), server.Port(), deadline) != 0)
            return false;
        Request request(server, "marker");
        SocketReply reply;
        if (marker.C2SCommunication(request.request, reply, deadline) != 0)
            return false;
    }
    return Eventually([&] { return server.OpenConnections() == 0; });
}

// Connects of this process and others that wait for the server's answer (SYN sent).
int PendingConnects(const FakeSignServer& server)
{
    in_addr address{};
    inet_pton(AF_INET, server.Address().c_str(), &address);
    char remote[32];
    std::snprintf(remote, sizeof(remote), "%08X:%04X", static_cast<unsigned>(address.s_addr), server.Port());
    std::ifstream table("/proc/net/tcp");
    std::string line;
    int pending = 0;
    std::getline(table, line);
    while (std::getline(table, line)) {
        char peer[64] = {}, state[8] = {};
        if (std::sscanf(line.c_str(), "%*s %*s %63s %7s", peer, state) == 2 && peer == std::string(remote) &&
            std::string(state) == "02")
            ++pending;
    }
    return pending;
}

class PooledTransport : public ::testing::Test {
protected:
    void SetUp() override
    {
        QivoClientConnectionPoolNew::SetProbeTiming(10, 500);
        servers_ = transport_test::StartServers({"127.0.0.1", "127.0.0.2", "127.0.0.3"});
        ASSERT_EQ(servers_.size(), 3u);
        registry_ = QivoServerIPPool::GetInstance();
    }
    void TearDown() override
    {
        registry_->CloseAllServers();
        QivoClientConnectionPoolNew::SetProbeTiming(1000, 900);
    }

    void Register(size_t count, int maxSocks = 1)
    {
        registry_->SetPoolParams(maxSocks, 1, 10, 5, 3, 5, 0);
        registry_->CloseAllServers();
        ASSERT_EQ(registry_->ResetServer("127.0.0.1", servers_[0]->Port(), 10, 5, 3, 5, 0, 1), 0);
        std::vector<ServerAddress> more;
        for (size_t i = 1; i < count; ++i)
            more.push_back({servers_[i]->Address(), servers_[i]->Port()});
        registry_->ResetServers(more, 10, 5, 3, 5, 0, 1);
        ASSERT_EQ(registry_->GetServerCount(), static_cast<int>(count));
    }

    // One request through the registry; the server text that answered, or the code.
    std::string Exchange(const std::string& body = "ping")
    {
        int code = -1;
        HPTCPPullAgent* agent = registry_->GetASockInMap(&code);
        if (!agent)
            return "null:" + std::to_string(code);
        EXPECT_EQ(agent->GetBusy(), 1);
        Request request(agent->GetServerIp(), std::to_string(agent->GetServerPort()), body);
        SocketReply reply;
        const int rc = agent->C2SCommunication(request.request, reply);
        const std::string server = agent->GetServerIp();
        agent->SetBusy(0);   // frees a connection whose pool retired meanwhile
        if (rc != 0)
            return "code:" + std::to_string(rc);
        EXPECT_EQ(BodyOf(reply.strMemoryBuffer), body);
        return server;
    }

    std::vector<std::unique_ptr<FakeSignServer>> servers_;
    QivoServerIPPool* registry_ = nullptr;
};

}  // namespace

TEST_F(PooledTransport, RequestsGoRoundRobinAcrossServers)
{
    Register(3);
    std::vector<std::string> order;
    for (int i = 0; i < 6; ++i)
        order.push_back(Exchange());
    // The rotation goes on from where earlier requests of the process left it (closing keeps the counter).
    const std::vector<std::string> ring = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    const size_t start = std::find(ring.begin(), ring.end(), order[0]) - ring.begin();
    ASSERT_LT(start, ring.size());
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(order[i], ring[(start + i) % ring.size()]) << i;
    // Each server kept its one connection for both of its requests.
    for (auto& server : servers_) {
        const auto requests = server->Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].connectionId, requests[1].connectionId);
    }
    // A server text already present is not registered twice; the list starts again after closing.
    EXPECT_EQ(registry_->ResetServer("127.0.0.2", 1, 10, 5, 3, 5, 0, 1), 0);
    EXPECT_EQ(registry_->GetServerCount(), 3);
    EXPECT_EQ(registry_->FindPool("127.0.0.3")->ResetServer("127.0.0.3", servers_[2]->Port(), 10, 5, 3, 5, 0, 1), 1);
}

TEST_F(PooledTransport, ServerKnownByNameIsNotFoundBySocketPeer)
{
    registry_->SetPoolParams(1, 1, 10, 5, 3, 5, 0);
    ASSERT_EQ(registry_->ResetServer("localhost", servers_[0]->Port(), 10, 5, 3, 5, 0, 1), 0);
    int code = 0;
    HPTCPPullAgent* agent = registry_->GetASockInMap(&code);
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->GetServerIp(), "localhost");
    const int sock = agent->GetSocket();
    agent->SetBusy(0);
    EXPECT_EQ(registry_->GetASockInMapBySocketID(sock), nullptr);
}

TEST_F(PooledTransport, MutedProbeMarksServerDeadAndUnmutingBringsItBack)
{
    Register(3);
    QivoClientConnectionPoolNew* pool = registry_->FindPool("127.0.0.2");
    ASSERT_NE(pool, nullptr);
    ASSERT_TRUE(Eventually([&] { return servers_[1]->ProbeCount() > 0; }));
    servers_[1]->SetProbeMuted(true);
    const size_t before = servers_[1]->ProbeCount();
    ASSERT_TRUE(Eventually([&] { return !pool->IsServerAlive(); }));
    EXPECT_GE(servers_[1]->ProbeCount() - before, static_cast<size_t>(QivoClientConnectionPoolNew::kDeadAfterMisses));

    for (int i = 0; i < 6; ++i)
        EXPECT_NE(Exchange(), "127.0.0.2");
    EXPECT_EQ(servers_[1]->RequestCount(), 0u);

    servers_[1]->SetProbeMuted(false);
    ASSERT_TRUE(Eventually([&] { return pool->IsServerAlive(); }));
    bool reached = false;
    for (int i = 0; i < 3; ++i)
        reached = reached || Exchange() == "127.0.0.2";
    EXPECT_TRUE(reached);
}

TEST_F(PooledTransport, AllServersDeadGivesNullWithoutHanging)
{
    Register(2);
    for (auto& server : servers_)
        server->SetProbeMuted(true);
    ASSERT_TRUE(Eventually([&] {
        return !registry_->FindPool("127.0.0.1")->IsServerAlive() && !registry_->FindPool("127.0.0.2")->IsServerAlive();
    }));
    EXPECT_EQ(Exchange(), "null:" + std::to_string(QIVO_ERR_NET_CONNECT));
}

TEST_F(PooledTransport, ResetConnectionIsReplacedUnderTheSameKey)
{
    Register(1);
    ASSERT_EQ(Exchange(), "127.0.0.1");
    servers_[0]->ResetConnections();
    ASSERT_EQ(Exchange(), "127.0.0.1");
    const auto requests = servers_[0]->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].connectionId, requests[1].connectionId);
    EXPECT_EQ(registry_->FindPool("127.0.0.1")->GetSockCount(), 1u);
}

TEST_F(PooledTransport, LaterBlocksStayOnTheConnectionOfTheFirst)
{
    Register(3, 2);
    int code = 0;
    HPTCPPullAgent* first = registry_->GetASockInMap(&code);
    ASSERT_NE(first, nullptr);
    const int sock = first->GetSocket();
    // While the first block's connection is busy nobody else gets it.
    EXPECT_EQ(registry_->GetASockInMapBySocketID(sock), nullptr);
    first->SetBusy(0);
    for (int block = 0; block < 3; ++block) {
        HPTCPPullAgent* agent = registry_->GetASockInMapBySocketID(sock);
        ASSERT_EQ(agent, first);
        Request request(agent->GetServerIp(), std::to_string(agent->GetServerPort()), "block");
        SocketReply reply;
        EXPECT_EQ(agent->C2SCommunication(request.request, reply), 0);
        agent->SetBusy(0);
    }
    const auto requests = servers_[0]->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].connectionId, requests[2].connectionId);
    EXPECT_EQ(registry_->GetASockInMapBySocketID(-1), nullptr);

    // A retry connection goes to the same server and belongs to the caller.
    std::unique_ptr<HPTCPPullAgent> retry(registry_->GetRetrySock(first));
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->GetServerIp(), "127.0.0.1");
}

TEST_F(PooledTransport, ConcurrentRequestsNeverShareAConnection)
{
    Register(1, 2);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const std::string body = "thread " + std::to_string(t) + " request " + std::to_string(i);
                int code = 0;
                HPTCPPullAgent* agent = registry_->GetASockInMap(&code);
                if (!agent) {
                    ++failures;
                    continue;
                }
                Request request(agent->GetServerIp(), std::to_string(agent->GetServerPort()), body);
                SocketReply reply;
                if (agent->C2SCommunication(request.request, reply) != 0 || BodyOf(reply.strMemoryBuffer) != body)
                    ++failures;
                agent->SetBusy(0);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(servers_[0]->RequestCount(), 60u);
    std::set<int> connections;
    for (const auto& request : servers_[0]->Requests())
        connections.insert(request.connectionId);
    EXPECT_LE(connections.size(), 2u);
}

TEST_F(PooledTransport, ClosingStopsEveryProbeThread)
{
    Register(3);
    ASSERT_TRUE(Eventually([&] { return servers_[2]->ProbeCount() > 2; }));
    registry_->CloseAllServers();
    EXPECT_EQ(registry_->GetServerCount(), 0);
    // Probes sent before the close may still be on their way: the count is taken once each server has
    // read every connection made before now.
    size_t probes[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Drained(*servers_[i])) << servers_[i]->Address();
        probes[i] = servers_[i]->ProbeCount();
    }
    // A probe thread that outlived the close would probe many times over in this span.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Drained(*servers_[i])) << servers_[i]->Address();
        EXPECT_EQ(servers_[i]->ProbeCount(), probes[i]) << servers_[i]->Address();
    }
    int code = 0;
    EXPECT_EQ(registry_->GetASockInMap(&code), nullptr);
    EXPECT_EQ(code, QIVO_ERR_NET_SOCKET);
}

TEST_F(PooledTransport, ReplacingLetsARequestFinishOnItsRetiredConnection)
{
    Register(1);
    int code = 0;
    HPTCPPullAgent* old = registry_->GetASockInMap(&code);
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(registry_->ReplaceAllServers({{servers_[1]->Address(), servers_[1]->Port()}}, 10, 5, 3, 5, 0, 1), 0);
    EXPECT_EQ(registry_->GetServerCount(), 1);
    EXPECT_EQ(Exchange(), "127.0.0.2");
    EXPECT_TRUE(old->IsRetiredByPool());
    Request request(*servers_[0], "in flight");
    SocketReply reply;
    EXPECT_EQ(old->C2SCommunication(request.request, reply), 0);
    EXPECT_EQ(BodyOf(reply.strMemoryBuffer), "in flight");
    // Its check and its retry connection stay with its own server.
    EXPECT_EQ(registry_->checkSocketInMap(old, 0), old);
    HPTCPPullAgent* retry = registry_->GetRetrySock(old);
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->GetServerIp(), "127.0.0.1");
    Request again(*servers_[0], "retried");
    EXPECT_EQ(retry->C2SCommunication(again.request, reply), 0);
    EXPECT_EQ(BodyOf(reply.strMemoryBuffer), "retried");
    retry->Release();
    // The release closes the retired connection; the old pool keeps nothing open.
    old->Release();
    EXPECT_TRUE(Eventually([&] { return servers_[0]->OpenConnections() == 0; }));
}

TEST_F(PooledTransport, RequestsNeverFailWhileAnotherThreadReplacesThePools)
{
    Register(1, 2);
    std::atomic<bool> replacing{true};
    std::thread replacer([&] {
        for (int i = 0; i < 30; ++i) {
            FakeSignServer& to = *servers_[static_cast<size_t>(i) % 2];
            registry_->ReplaceAllServers({{to.Address(), to.Port()}}, 10, 5, 3, 5, 0, 1);
        }
        replacing = false;
    });
    std::atomic<int> requests{0};
    std::vector<std::string> failures;
    std::mutex failuresLock;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; replacing || i < 5; ++i) {
                const std::string answer = Exchange("thread " + std::to_string(t) + " request " + std::to_string(i));
                ++requests;
                if (answer != "127.0.0.1" && answer != "127.0.0.2") {
                    std::lock_guard<std::mutex> guard(failuresLock);
                    failures.push_back(answer);
                }
            }
        });
    }
    replacer.join();
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << requests.load() << ", first " << failures[0];
}

// With no pool left (a close, or a replacement that lost to a newer one), a request waits for the
// replacement still connecting and goes on its pool.
TEST_F(PooledTransport, RequestWithNoPoolLeftWaitsForTheReplacementInFlight)
{
    registry_->SetPoolParams(1, 1, 10, 5, 3, 30, 0);
    registry_->CloseAllServers();
    ASSERT_TRUE(servers_[1]->SetDroppingConnects(true));
    const int fillers = PendingConnects(*servers_[1]);
    // The replacement's connect ends unanswered after its 5 s time-out; its empty pool registers then.
    std::thread replacer([&] {
        registry_->ReplaceAllServers({{servers_[1]->Address(), servers_[1]->Port()}}, 10, 5, 3, 5, 0, 0);
        servers_[1]->SetDroppingConnects(false);
    });
    const bool connecting = Eventually([&] { return PendingConnects(*servers_[1]) > fillers; });
    EXPECT_TRUE(connecting);
    if (connecting) {
        EXPECT_EQ(registry_->GetServerCount(), 0);
        EXPECT_EQ(Exchange("waits"), "127.0.0.2");
    }
    replacer.join();
}

TEST_F(PooledTransport, TlsPoolAndAWriteToAGoneServerRaiseNoSignal)
{
    TempDir dir;
    ASSERT_TRUE(FakeSignServer::WriteCertificate(dir.Path() + "/ca.pem"));
    QivoTlsSettings::Set(dir.Path() + "/ca.pem", true);
    FakeSignServer::Options options;
    options.tls = true;
    FakeSignServer tls(options);
    ASSERT_TRUE(tls.Start());
    registry_->SetPoolParams(1, 1, 10, 5, 3, 5, 0);
    ASSERT_EQ(registry_->ResetServer("127.0.0.1", tls.Port(), 10, 5, 3, 5, 1, 1), 0);
    ASSERT_EQ(Exchange(), "127.0.0.1");
    EXPECT_TRUE(tls.Requests()[0].tls);

    // The server drops the connection; a large request meets a closed socket without SIGPIPE.
    int code = 0;
    HPTCPPullAgent* agent = registry_->GetASockInMap(&code);
    ASSERT_NE(agent, nullptr);
    tls.Stop();
    Request request("127.0.0.1", tls.PortText(), std::string(4 << 20, 'z'));
    SocketReply reply;
    EXPECT_NE(agent->C2SCommunication(request.request, reply), 0);
    agent->SetBusy(0);
    QivoTlsSettings::Set("", true);
}
