// Stress of the client transport: eight threads on three handles send pooled, one-shot, block and socket
// pool requests while the fake servers are muted, reset, refused, made to drop connects and restarted,
// and another handle closes and resets the server pools. Every call ends within its time-out and a
// margin, and every reply that arrives is the one of its own request.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clientapi/tests/svcclients/svc_fixture.h"
#include "clientapi/transport/CQivoSocket.h"
#include "clientapi/transport/QivoClientConnectionPoolNew.h"
#include "clientapi/transport/QivoServerIPPool.h"
#include "clientapi/transport/QivoSocketPool.h"
#include "clientapi/transport/service/QivoAdvanceSignClient.h"

using namespace fakeserver;
using namespace svc_test;

namespace {

using Clock = std::chrono::steady_clock;

// Short, so that many time-outs fit into the run.
constexpr int kTimeOutSeconds = 1;
// Scheduling slack of a loaded machine under the sanitizers, on top of the request's own time-out.
constexpr long long kMarginMs = 1500;
// The loops look at the end time only between calls, so a thread may run over by the call it is
// in.
constexpr auto kRunFor = std::chrono::seconds(4);

// A free loopback port for a server that is stopped and started again on it.
unsigned short FreePort(const std::string& address)
{
    // The port is read before the probe is destroyed on return; 0 tells SetUp that the probe did
    // not start.
    FakeSignServer::Options options;
    options.address = address;
    FakeSignServer probe(options);
    return probe.Start() ? probe.Port() : 0;
}

// Shared by all request threads. The counters are atomic on their own, but the longest time and
// its label belong together and change under the lock.
struct Tally {
    std::atomic<int> calls{0};
    std::atomic<int> answered{0};
    std::atomic<int> foreign{0};   // a reply that belongs to another request
    std::atomic<long long> longestMs{0};
    std::mutex lock;
    std::string slowest;

    void Record(const char* kind, Clock::time_point start)
    {
        ++calls;
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // Comparing and storing must be one step, or a shorter call could overwrite a longer one
        // or leave its label beside the wrong time.
        std::lock_guard<std::mutex> guard(lock);
        if (ms > longestMs) {
            longestMs = ms;
            slowest = kind;
        }
    }
};

// Three servers, the process-wide pools, one tally and one end time are shared by all loops. Each
// request loop sends texts that carry its thread number and a counter, so an echo that differs
// from what was sent must belong to another request.
class TransportStress : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The probe timing is static and outlives the test, so TearDown sets it back.
        QivoClientConnectionPoolNew::SetProbeTiming(10, 200);
        for (const char* address : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
            FakeSignServer::Options options;
            options.address = address;
            // A fixed port lets a stopped server come back where the pools still look for it.
            options.port = FreePort(address);
            ASSERT_NE(options.port, 0);
            servers_.push_back(std::make_unique<FakeSignServer>(options));
            ASSERT_TRUE(servers_.back()->Start());
        }
        registry_ = QivoServerIPPool::GetInstance();
        // Needs all three servers in place, since it reads their ports by index.
        SetServerInfo();
    }
    void TearDown() override
    {
        // The pools are singletons that outlive the fixture; they let go of the servers here,
        // before the members are destroyed.
        registry_->CloseAllServers();
        QivoSocketPool::GetInstance()->closeAllSocks();
        QivoSocketPool::GetInstance()->ResetServer("", 0, 10, 5, 3, 5);
        QivoClientConnectionPoolNew::SetProbeTiming(1000, 900);
    }

    // What a handle's server setting does to the process-wide pools.
    void SetServerInfo()
    {
        registry_->SetPoolParams(1, 1, 10, 5, 3, kTimeOutSeconds, 0);
        // An address already listed is not registered a second time, so the old pools must go
        // before the servers are added again.
        registry_->CloseAllServers();
        registry_->ResetServer("127.0.0.1", servers_[0]->Port(), 10, 5, 3, kTimeOutSeconds, 0, 1);
        registry_->ResetServers({{"127.0.0.2", servers_[1]->Port()}, {"127.0.0.3", servers_[2]->Port()}}, 10, 5, 3,
                                kTimeOutSeconds, 0, 1);
    }

    // The registry is set in both kinds of record; only the flag tells pooled from one-shot.
    ConfigInfo Record(bool pooled, int retries, int blockSize = 0)
    {
        ConfigInfo record = RecordFor(*servers_[0]);
        record.m_iTimeOut = kTimeOutSeconds;
        record.m_bIsUsedNewTCP = pooled;
        record.m_pServerIPPool = registry_;
        record.m_iRetryTimes = retries;
        record.m_iBlockSize = blockSize;
        return record;
    }

    // Error codes are expected while the servers misbehave and only keep a call from counting as
    // answered. A reply reported as good must equal the data sent.
    void SignLoop(int thread, bool pooled, int retries)
    {
        QivoAdvanceSignClient client;
        for (int i = 0; Clock::now() < end_; ++i) {
            const std::string data = "request " + std::to_string(thread) + "/" + std::to_string(i);
            ConfigInfo record = Record(pooled, retries);
            // Zeroed for each call, so bytes of an earlier reply cannot pass for this one. The
            // length goes in as 64 and comes out as the size of the reply.
            std::vector<BYTE> out(64, 0);
            int outLen = static_cast<int>(out.size());
            const auto start = Clock::now();
            const int code = client.AttachSignGEx("", "", reinterpret_cast<const BYTE*>(data.data()),
                                                  static_cast<int>(data.size()), out.data(), &outLen, &record);
            tally_.Record(pooled ? "pooled sign" : "one-shot sign", start);
            if (code == 0) {
                ++tally_.answered;
                if (std::string(out.begin(), out.begin() + outLen) != data)
                    ++tally_.foreign;
            }
        }
    }

    void TransferLoop(int thread)
    {
        // The thread number keeps the two transfer threads off each other's files.
        const std::string in = dir_.Path() + "/in" + std::to_string(thread);
        const std::string out = dir_.Path() + "/out" + std::to_string(thread);
        QivoAdvanceSignClient client;
        for (int i = 0; Clock::now() < end_; ++i) {
            const std::string content = "transfer " + std::to_string(thread) + "/" + std::to_string(i) + ":" +
                                        Pattern(3000);
            WriteFile(in, content);
            ConfigInfo record = Record(true, 1, 1024);
            // A transfer takes several exchanges and may rightly last longer than the limit for
            // one request. It is therefore only counted up to 4 * (1000 + 1500) = 10000 ms; beyond
            // that it is recorded, and its time then fails the check at the end of the test.
            const auto start = Clock::now();
            const int code = client.generalSignFromFile("cert", 0, 0, in.c_str(), 54, nullptr, nullptr, &record,
                                                        out.c_str(), nullptr, nullptr);
            // Four blocks, each with its own deadline.
            if (std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() >
                4 * (kTimeOutSeconds * 1000 + kMarginMs))
                tally_.Record("block transfer", start);
            else
                ++tally_.calls;
            if (code == 0) {
                ++tally_.answered;
                const std::string written = ReadFile(out);
                // Framed: a 16-byte header, then each block's 8-digit length and its echo.
                std::string echoed;
                // Each step jumps over a prefix and its data: a 1024-byte block with its prefix at
                // 16 has data from 24 and the next prefix at 1048. A block cut short ends the loop
                // and shows up as a mismatch.
                for (size_t at = 16; at + 8 <= written.size();) {
                    const size_t n = std::stoul(written.substr(at, 8));
                    echoed += written.substr(at + 8, n);
                    at += 8 + n;
                }
                if (echoed != content)
                    ++tally_.foreign;
            }
        }
    }

    // Borrows a socket, sends one request and hands it back. Getting no socket is a legal outcome
    // here, but the call still counts and must end in time.
    void SocketPoolLoop(int thread)
    {
        QivoSocketPool* pool = QivoSocketPool::GetInstance();
        for (int i = 0; Clock::now() < end_; ++i) {
            const std::string body = "kept " + std::to_string(thread) + "/" + std::to_string(i);
            const auto start = Clock::now();
            int code = 0;
            CQivoSocket* socket = pool->GetASockInMap(&code);
            if (socket) {
                transport_test::Request request(pool->GetServer(), std::to_string(pool->GetPort()), body,
                                                kTimeOutSeconds);
                SocketReply reply;
                const int rc = socket->SendRequestKeepAlive(request.request, reply, 10, 5, 3, kTimeOutSeconds, 1);
                if (rc == 0) {
                    ++tally_.answered;
                    if (transport_test::BodyOf(reply.strMemoryBuffer) != body)
                        ++tally_.foreign;
                    // Handing back comes last: if the pool dropped the socket meanwhile, this
                    // release frees it, so it must not be touched afterwards.
                    socket->m_iInUse = 0;
                } else {
                    // Removed from the pool while still marked in use, so no other thread can pick
                    // up a socket on which a late reply may arrive. The release follows.
                    pool->DeleteSock(socket);
                    socket->m_iInUse = 0;
                }
            }
            tally_.Record("socket pool request", start);
        }
    }

    // Another handle and the servers' own misbehaviour.
    void ChaosLoop()
    {
        // The fixed seed repeats the same draws in each run; how they fall between the requests
        // still depends on thread timing.
        std::mt19937 random(7);
        QivoSocketPool* socketPool = QivoSocketPool::GetInstance();
        while (Clock::now() < end_) {
            FakeSignServer& server = *servers_[random() % servers_.size()];
            switch (random() % 9) {
            case 0:
                // Stays muted until a later draw unmutes this same server or the loop ends.
                server.SetProbeMuted(true);
                break;
            case 1:
                server.SetProbeMuted(false);
                break;
            case 2:
                server.ResetConnections();
                break;
            case 3:
                // Refusing and dropping connects are undone within their own case, so at most one
                // server is in such a state at a time.
                server.SetRefusing(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                server.SetRefusing(false);
                break;
            case 4:
                server.SetDroppingConnects(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                server.SetDroppingConnects(false);
                break;
            case 5:
                server.Stop();
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                server.Start();
                break;
            case 6:
                registry_->CloseAllServers();   // Finalize of another handle
                break;
            case 7:
                SetServerInfo();
                break;
            case 8: {
                const size_t to = random() % 2;
                socketPool->ResetServer(servers_[to]->Address().c_str(), servers_[to]->Port(), 10, 5, 3,
                                        kTimeOutSeconds);
                break;
            }
            }
            // A pause of 20 to 79 ms gives requests a chance to succeed between disturbances.
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 60));
        }
        // Other threads may still be in their last call, and a server may have been left muted.
        for (auto& s : servers_) {
            s->SetProbeMuted(false);
            s->SetRefusing(false);
            s->SetDroppingConnects(false);
        }
    }

    // Filled in SetUp and not changed while the threads run, so they index it without a lock.
    std::vector<std::unique_ptr<FakeSignServer>> servers_;
    QivoServerIPPool* registry_ = nullptr;
    transport_test::TempDir dir_;
    Tally tally_;
    // Written before the threads start and only read by them, so it needs no lock.
    Clock::time_point end_;
};

TEST_F(TransportStress, EveryCallEndsInTimeWithItsOwnReply)
{
    QivoSocketPool* socketPool = QivoSocketPool::GetInstance();
    // The socket pool is set up apart from the registry, and before any thread can ask it for a
    // socket.
    socketPool->ResetServer("127.0.0.1", servers_[0]->Port(), 10, 5, 3, kTimeOutSeconds);
    socketPool->SetParams(2, 1, 10, 5, 3, kTimeOutSeconds, 0);
    end_ = Clock::now() + kRunFor;
    std::vector<std::thread> threads;
    // Handle 1: pooled requests with retries; handle 2: one-shot requests; handle 3: block transfers
    // and the socket pool.
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([this, t] { SignLoop(t, true, 2); });
    // Thread numbers run on from 0 to 7 across the loops, which keeps every request text unique.
    for (int t = 3; t < 5; ++t)
        threads.emplace_back([this, t] { SignLoop(t, false, 1); });
    for (int t = 5; t < 7; ++t)
        threads.emplace_back([this, t] { TransferLoop(t); });
    threads.emplace_back([this] { SocketPoolLoop(7); });
    threads.emplace_back([this] { ChaosLoop(); });
    // The tally is read, and the fixture destroyed, only after every thread has ended.
    for (auto& thread : threads)
        thread.join();

    std::printf("calls %d, answered %d, longest %lld ms (%s)\n", tally_.calls.load(), tally_.answered.load(),
                tally_.longestMs.load(), tally_.slowest.c_str());
    EXPECT_EQ(tally_.foreign.load(), 0);
    // The limit is 1000 + 1500 = 2500 ms for a whole call, its retries included.
    EXPECT_LE(tally_.longestMs.load(), kTimeOutSeconds * 1000 + kMarginMs) << tally_.slowest;
    // Without an answer the check for foreign replies would prove nothing. Eight threads send
    // requests, so more than 8 calls means that at least one got past its first.
    EXPECT_GT(tally_.answered.load(), 0);
    EXPECT_GT(tally_.calls.load(), 8);
}

}  // namespace
