// The older socket pool: kept-alive plain sockets, its limits, server switches and the timing log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <fstream>
#include <memory>
#include <sstream>

#include "clientapi/tests/transport/transport_fixture.h"
#include "clientapi/transport/QivoSocketPool.h"
#include "clientapi/transport/QivoTimingLog.h"
#include "clientapi/transport/TransportCodes.h"

using namespace fakeserver;
using namespace transport_test;

namespace {

// Both servers listen on loopback addresses of their own, so a test can tell from the address or
// from a server's counters where the pool connected. The pool comes from GetInstance and is not
// owned by the fixture, so what one test sets in it has to be undone in TearDown.
class SocketPoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
            FakeSignServer::Options options;
            options.address = address;
            servers_.push_back(std::make_unique<FakeSignServer>(options));
            ASSERT_TRUE(servers_.back()->Start());
        }
        pool_ = QivoSocketPool::GetInstance();
        QivoTimingLog::ResetForTests();
    }
    // Runs while servers_ is still alive, because gtest destroys the fixture's members only after
    // TearDown. The sockets are closed first, then the server name is emptied so that the next
    // test starts without one.
    void TearDown() override
    {
        pool_->closeAllSocks();
        pool_->ResetServer("", 0, 10, 5, 3, 5);
    }

    // Returns the transport code and, on 0, also checks that the server echoed the body. The check
    // is an EXPECT because gtest's ASSERT macros work only in functions returning void.
    int Send(CQivoSocket* socket, FakeSignServer& server, const std::string& body)
    {
        Request request(server, body);
        SocketReply reply;
        const int rc = socket->SendRequestKeepAlive(request.request, reply, 10, 5, 3, 5, 1, 0, 0, 0);
        if (rc == 0) {
            EXPECT_EQ(BodyOf(reply.strMemoryBuffer), body);
        }
        return rc;
    }

    // A file that can't be opened gives an empty string and no error, so a wrong path shows up
    // only as a failed search in the text.
    std::string ReadAll(const std::string& path)
    {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::vector<std::unique_ptr<FakeSignServer>> servers_;
    QivoSocketPool* pool_ = nullptr;
};

}  // namespace

TEST_F(SocketPoolTest, LimitsAndServerSwitches)
{
    pool_->ResetServer("127.0.0.1", servers_[0]->Port(), 10, 5, 3, 5);
    pool_->SetParams(1, 1, 10, 5, 3, 5, 0);
    ASSERT_EQ(pool_->GetSockCount(), 1);

    // Starts at -1 so that the later check for 0 proves the call wrote the code.
    int code = -1;
    CQivoSocket* first = pool_->GetASockInMap(&code);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(first->m_iInUse.load(), 1);
    EXPECT_EQ(pool_->FindSock(first->GetKeepAliveSocket()), first);

    // The one socket is in use: a new one is made, handed out with 3815 and not kept.
    std::unique_ptr<CQivoSocket> extra(pool_->GetASockInMap(&code));
    // The pool does not keep this socket, so the test owns it and the unique_ptr deletes it.
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(code, QIVO_ERR_POOL_LIMIT);
    EXPECT_EQ(pool_->GetSockCount(), 1);
    // DeleteSock returns 1 for a socket the pool does not hold; a pooled one gives 0, as in the
    // kept-alive test below.
    EXPECT_EQ(pool_->DeleteSock(extra.get()), 1);
    // Storing 0 is the whole release: there is no call to hand a socket back, and the next
    // GetASockInMap may give it out again.
    first->m_iInUse = 0;

    // The same server and port change nothing.
    pool_->ResetServer("127.0.0.1", servers_[0]->Port(), 10, 5, 3, 5);
    // Getting the same pointer back shows that the repeated ResetServer did not rebuild the pool.
    EXPECT_EQ(pool_->GetASockInMap(&code), first);
    first->m_iInUse = 0;

    pool_->SetParams(2, 2, 10, 5, 3, 5, 0);
    ASSERT_EQ(pool_->GetSockCount(), 2);
    // A different server replaces both sockets: the count stays 2, and the second server has to
    // see two new connections.
    pool_->ResetServer("127.0.0.2", servers_[1]->Port(), 10, 5, 3, 5);
    EXPECT_EQ(pool_->GetSockCount(), 2);
    EXPECT_EQ(pool_->GetServer(), "127.0.0.2");
    // The server counts accepts on its own side, which may lag behind the client's connect, so the
    // count is polled.
    EXPECT_TRUE(Eventually([&] { return servers_[1]->AcceptedConnections() == 2; }));
}

// Connecting to a server that drops connects holds no pool lock: the pool answers other callers while
// the connect waits out its time-out.
TEST_F(SocketPoolTest, ConnectToADeadServerBlocksNoOtherCaller)
{
    ASSERT_TRUE(servers_[1]->SetDroppingConnects(true));
    std::atomic<bool> resetDone{false};
    // Between here and the join only EXPECT is used: a failing ASSERT would return with the thread
    // still joinable, and its destructor would end the process.
    std::thread reset([&] {
        pool_->ResetServer("127.0.0.2", servers_[1]->Port(), 10, 5, 3, 2);
        resetDone = true;
    });
    // The reset names the server, then connects: from then on the pool answers while the connect waits.
    EXPECT_TRUE(Eventually([&] { return pool_->GetServer() == "127.0.0.2"; })) << "the reset did not start";
    // No pooled socket has this descriptor, hence nullptr. What matters is that the call returns
    // early: had it waited for the connect, resetDone would probably be true on the next line.
    EXPECT_EQ(pool_->FindSock(12345), nullptr);
    EXPECT_FALSE(resetDone.load()) << "the pool's other calls waited for the connect";
    reset.join();
    // The failed connect leaves no half-made socket in the pool.
    EXPECT_EQ(pool_->GetSockCount(), 0);
    ASSERT_TRUE(servers_[1]->SetDroppingConnects(false));
}

TEST_F(SocketPoolTest, KeptAliveRequestsAndTheTimingLog)
{
    TempDir dir;
    pool_->ResetServer("127.0.0.1", servers_[0]->Port(), 10, 5, 3, 5);
    pool_->SetParams(1, 1, 10, 5, 3, 5, 1);
    int code = 0;
    CQivoSocket* socket = pool_->GetASockInMap(&code);
    ASSERT_NE(socket, nullptr);

    // Timing off: nothing is written.
    ASSERT_EQ(Send(socket, *servers_[0], "one"), 0);
    EXPECT_TRUE(dir.Files().empty());

    socket->m_iTimingOn = 1;
    socket->m_strLogPath = dir.Path() + "/";
    socket->m_iLogSize = 10;
    ASSERT_EQ(Send(socket, *servers_[0], "two"), 0);
    const auto requests = servers_[0]->Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Equal connection ids prove that the second request reused the open connection.
    EXPECT_EQ(requests[0].connectionId, requests[1].connectionId);

    const auto files = dir.Files();
    ASSERT_EQ(files.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(files[0].rfind("Communication-", 0), 0u);
    EXPECT_EQ(files[0].substr(files[0].size() - 4), ".log");
    const std::string log = ReadAll(dir.Path() + "/" + files[0]);
    // The leading spaces are part of each record. Only "two" was logged, so the ConnectServer
    // record appears even for a request sent over a connection that was already open.
    for (const char* stage : {" ConnectServer use time : ", "   Send Data use time : ", "      Recv Data use time : ",
                              "     Slect readfds use time : "})
        EXPECT_NE(log.find(stage), std::string::npos) << stage;

    // A size limit of 0 MiB starts a new file after every record.
    socket->m_iLogSize = 0;
    ASSERT_EQ(Send(socket, *servers_[0], "three"), 0);
    // One file was there before, so "three" must add at least two through its several stage
    // records.
    EXPECT_GE(dir.Files().size(), 3u);
    socket->m_iTimingOn = 0;

    // The server drops the idle connection: the next request sees it and the socket is dropped.
    servers_[0]->ResetConnections();
    EXPECT_EQ(Send(socket, *servers_[0], "four"), QIVO_ERR_NET_CONNECT);
    // The pool forgets the socket but the object stays valid while m_iInUse is set. After the
    // store of 0 below, the pointer must not be used again.
    EXPECT_EQ(pool_->DeleteSock(socket), 0);
    EXPECT_EQ(pool_->GetSockCount(), 0);
    socket->m_iInUse = 0;   // the user's release frees the dropped socket
    QivoTimingLog::ResetForTests();
}

TEST(TimingLog, RecordFormsByStageSpeedAndCode)
{
    TempDir dir;
    QivoTimingLog::ResetForTests();
    const std::string folder = dir.Path() + "/";
    // A non-zero code adds the error part and a slow stage adds the run of stars. Here 1500 ms
    // with 3806 gets both, 5 ms with 3814 only the error, and 2000 ms with 0 only the stars.
    ASSERT_EQ(QivoTimingLog::Write(folder, QivoTimingLog::kSelectWrite, 3806, 1500, 10), 0);
    ASSERT_EQ(QivoTimingLog::Write(folder, QivoTimingLog::kRecv, 3814, 5, 10), 0);
    ASSERT_EQ(QivoTimingLog::Write(folder, QivoTimingLog::kSelectRead, 0, 2000, 10), 0);
    const auto files = dir.Files();
    ASSERT_EQ(files.size(), 1u);
    std::ifstream file(dir.Path() + "/" + files[0]);
    std::stringstream text;
    text << file.rdbuf();
    const std::string log = text.str();
    EXPECT_NE(log.find("  Slect writefds ******************************** error: 3806 use time : 1500 ms\n\n"),
              std::string::npos);
    EXPECT_NE(log.find("      Recv Data error : 3814 use time : 5 ms\n\n"), std::string::npos);
    EXPECT_NE(log.find("     Slect readfds ******************************** use time : 2000 ms\n\n"),
              std::string::npos);
    QivoTimingLog::ResetForTests();
    // A folder that doesn't exist gives 1, where the three good writes gave 0.
    EXPECT_EQ(QivoTimingLog::Write("/nonexistent-folder/", 0, 0, 1, 10), 1);
    QivoTimingLog::ResetForTests();
}
