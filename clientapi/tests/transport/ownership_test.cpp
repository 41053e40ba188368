// Connections in use across refills, closes and resets; failed exchanges that never hand a late reply to
// the next request; deadlines that hold whatever a server does; long replies read in linear time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "clientapi/tests/transport/transport_fixture.h"
#include "clientapi/transport/CQivoSocket.h"
#include "clientapi/transport/QivoServerIPPool.h"
#include "clientapi/transport/QivoSocketPool.h"
#include "clientapi/transport/TransportCodes.h"
#include "platform/clock.h"

using namespace fakeserver;
using namespace transport_test;

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

Fault Delayed(int ms)
{
    Fault fault;
    fault.kind = FaultKind::Delay;
    fault.delayMs = ms;
    return fault;
}

class Ownership : public ::testing::Test {
protected:
    void SetUp() override
    {
        QivoClientConnectionPoolNew::SetProbeTiming(10, 300);
        servers_ = StartServers({"127.0.0.1", "127.0.0.2"});
        ASSERT_EQ(servers_.size(), 2u);
        registry_ = QivoServerIPPool::GetInstance();
    }
    void TearDown() override
    {
        registry_->CloseAllServers();
        QivoClientConnectionPoolNew::SetProbeTiming(1000, 900);
    }
    void Register(size_t count, int timeOut = 2)
    {
        registry_->SetPoolParams(1, 1, 10, 5, 3, timeOut, 0);
        registry_->CloseAllServers();
        for (size_t i = 0; i < count; ++i)
            registry_->ResetServer(servers_[i]->Address().c_str(), servers_[i]->Port(), 10, 5, 3, timeOut, 0, 1);
        ASSERT_EQ(registry_->GetServerCount(), static_cast<int>(count));
    }
    // One exchange on a held connection; the reply body, or the code.
    static std::string Exchange(HPTCPPullAgent* agent, const std::string& body, int timeOut = 2,
                                ULONGLONG deadline = 0)
    {
        Request request(agent->GetServerIp(), std::to_string(agent->GetServerPort()), body, timeOut);
        SocketReply reply;
        const int rc = agent->C2SCommunication(request.request, reply, deadline);
        return rc == 0 ? BodyOf(reply.strMemoryBuffer) : "code:" + std::to_string(rc);
    }

    std::vector<std::unique_ptr<FakeSignServer>> servers_;
    QivoServerIPPool* registry_ = nullptr;
};

}  // namespace

// A refill, a reset and a close all drop the connection while its user still holds it; the user goes on
// and its release frees it (ASan reports any use after free and any leak).
TEST_F(Ownership, HeldConnectionOutlivesRefillResetAndClose)
{
    struct Case {
        const char* name;
        void (*drop)(QivoServerIPPool*, QivoClientConnectionPoolNew*, FakeSignServer&);
    } cases[] = {
        {"refill", [](QivoServerIPPool*, QivoClientConnectionPoolNew* pool, FakeSignServer&) { pool->WorkerProc(); }},
        {"reset", [](QivoServerIPPool*, QivoClientConnectionPoolNew* pool, FakeSignServer& server) {
             pool->ResetServer("127.0.0.2", server.Port(), 10, 5, 3, 2, 0, 0);
         }},
        {"close", [](QivoServerIPPool* registry, QivoClientConnectionPoolNew*, FakeSignServer&) {
             registry->CloseAllServers();
         }},
    };
    for (const Case& c : cases) {
        Register(1);
        int code = 0;
        HPTCPPullAgent* agent = registry_->GetASockInMap(&code);
        ASSERT_NE(agent, nullptr) << c.name;
        c.drop(registry_, registry_->FindPool("127.0.0.1"), *servers_[1]);
        EXPECT_EQ(Exchange(agent, c.name), c.name);
        EXPECT_EQ(agent->GetBusy(), 1);
        agent->SetBusy(0);
    }
}

// Closing the pools while a request waits for a slow reply neither frees its connection nor waits for it.
TEST_F(Ownership, CloseDuringARunningRequest)
{
    Register(1);
    servers_[0]->SetFault(Delayed(800), 1);
    std::string result;
    std::thread request([&] {
        int code = 0;
        HPTCPPullAgent* agent = registry_->GetASockInMap(&code);
        ASSERT_NE(agent, nullptr);
        result = Exchange(agent, "slow");
        agent->SetBusy(0);
    });
    ASSERT_TRUE(servers_[0]->WaitForRequests(1, 2000));
    const auto start = Clock::now();
    registry_->CloseAllServers();
    EXPECT_LT(MsSince(start), 500);
    request.join();
    EXPECT_EQ(result, "slow");
}

// The socket pool: a server switch while a socket carries a request leaves it to its user.
TEST_F(Ownership, SocketPoolResetDuringARunningRequest)
{
    QivoSocketPool* pool = QivoSocketPool::GetInstance();
    pool->ResetServer("127.0.0.1", servers_[0]->Port(), 10, 5, 3, 2);
    pool->SetParams(1, 1, 10, 5, 3, 2, 0);
    int code = 0;
    CQivoSocket* socket = pool->GetASockInMap(&code);
    ASSERT_NE(socket, nullptr);
    servers_[0]->SetFault(Delayed(300), 1);
    std::string result;
    std::thread request([&] {
        Request r(*servers_[0], "kept");
        SocketReply reply;
        const int rc = socket->SendRequestKeepAlive(r.request, reply, 10, 5, 3, 2, 1);
        result = rc == 0 ? BodyOf(reply.strMemoryBuffer) : "code:" + std::to_string(rc);
    });
    ASSERT_TRUE(servers_[0]->WaitForRequests(1, 2000));
    pool->ResetServer("127.0.0.2", servers_[1]->Port(), 10, 5, 3, 2);
    request.join();
    EXPECT_EQ(result, "kept");
    socket->m_iInUse = 0;   // dropped by the switch: the release frees it
    pool->closeAllSocks();
    pool->ResetServer("", 0, 10, 5, 3, 5);
}

// A request that timed out leaves its late reply behind; the connection is closed, and the next requests
// each get their own reply.
TEST_F(Ownership, LateReplyNeverReachesTheNextRequest)
{
    Register(1, 1);
    servers_[0]->SetFault(Delayed(1400), 1);
    int code = 0;
    HPTCPPullAgent* agent = registry_->GetASockInMap(&code);
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(Exchange(agent, "A", 1), "code:" + std::to_string(QIVO_ERR_NET_RECV_TIMEOUT));
    EXPECT_EQ(agent->GetSocket(), -1);
    agent->SetBusy(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));   // A's reply is sent meanwhile
    for (const char* body : {"B", "C"}) {
        agent = registry_->GetASockInMap(&code);
        ASSERT_NE(agent, nullptr);
        EXPECT_EQ(Exchange(agent, body, 1), body);
        agent->SetBusy(0);
    }
}

// With a server that drops connects, no request waits behind it: each ends within its time-out and a
// margin, and the other server goes on answering. A stalled reply ends at the time-out, not twice it.
TEST_F(Ownership, DeadServerDoesNotStallOtherRequests)
{
    Register(2, 1);
    ASSERT_TRUE(servers_[1]->SetDroppingConnects(true));
    servers_[1]->ResetConnections();
    std::atomic<int> late{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i) {
                const auto start = Clock::now();
                int code = 0;
                const ULONGLONG deadline = GetTickCount64() + 1000;
                HPTCPPullAgent* agent = registry_->GetASockInMap(&code, deadline);
                if (agent) {
                    if (Exchange(agent, "t" + std::to_string(t), 1, deadline) == "t" + std::to_string(t))
                        ++answered;
                    agent->SetBusy(0);
                }
                if (MsSince(start) > 1900)  // under twice the 1 s deadline: room for a busy machine
                    ++late;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(late.load(), 0);
    EXPECT_GT(answered.load(), 0);
    ASSERT_TRUE(servers_[1]->SetDroppingConnects(false));

    // Every request stalls from here on: a request of the threads above that timed out may still reach
    // the server late, and must not take the stall meant for this one.
    Fault stall;
    stall.kind = FaultKind::Stall;
    servers_[0]->SetFault(stall);
    HPTCPPullAgent agent;
    agent.Init();
    agent.m_iTimeOut = 1;
    ASSERT_EQ(agent.thread_init("127.0.0.1", servers_[0]->Port()), 0);
    const auto start = Clock::now();
    EXPECT_EQ(Exchange(&agent, "stalled", 1), "code:" + std::to_string(QIVO_ERR_NET_RECV_TIMEOUT));
    EXPECT_LT(MsSince(start), 1900);  // under twice the 1 s time-out
    servers_[0]->ClearFault();
}

// A 64 MiB reply framed by its length is read within the default time-out on a pooled connection, and a
// 16 MiB reply ended by the closing tag on a one-shot socket (the benchmark times both sizes).
TEST_F(Ownership, LongReplyIsReadWithinTheDefaultTimeOut)
{
    for (bool endTag : {false, true}) {
        const std::string body(endTag ? 16u << 20 : 64u << 20, 'r');
        ScriptedReply reply;
        reply.headers = {{"errorcode", "0"}};
        reply.body = endTag ? body + "</DSignContext>" : body;
        reply.contentLength = !endTag;
        servers_[0]->Script("", reply);
        Request request(*servers_[0], "x", 10);
        SocketReply received;
        if (endTag) {
            CQivoSocket socket(false);
            EXPECT_EQ(socket.SendRequest(request.request, received, 0, "", 10), 0);
        } else {
            HPTCPPullAgent agent;
            agent.Init();
            ASSERT_EQ(agent.thread_init("127.0.0.1", servers_[0]->Port()), 0);
            EXPECT_EQ(agent.C2SCommunication(request.request, received), 0);
        }
        EXPECT_EQ(BodyOf(received.strMemoryBuffer).size(), reply.body.size()) << endTag;
    }
}
