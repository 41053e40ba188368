// The sockets under the transport: keep-alive tuning of kept-alive connections and requests on
// descriptor numbers above the host's socket-set limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "clientapi/tests/transport/transport_fixture.h"
#include "clientapi/transport/CQivoSocket.h"
#include "clientapi/transport/HPTCPPullAgent.h"

using namespace fakeserver;
using namespace transport_test;

namespace {

// The value starts at -1 and a failed getsockopt leaves it so, which makes the expectations of 1,
// 7 and 3 fail instead of passing by accident.
int HostOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t length = sizeof(value);
    getsockopt(fd, level, name, &value, &length);
    return value;
}

// Lets the process open descriptors numbered up to need when the hard limit allows it.
bool AllowDescriptors(rlim_t need)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= need)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < need)
        return false;
    limit.rlim_cur = need;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Holds descriptors until the next one the process opens is numbered above the given floor.
class HighDescriptors {
public:
    // Works because open hands out the lowest free number: the held numbers rise, and once 1099 is
    // held for a floor of 1100, the numbers below are taken. If open fails earlier, the last held
    // number is too low and ok() stays false.
    explicit HighDescriptors(int floor)
    {
        for (int fd = open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0 && fd < floor;
             fd = open("/dev/null", O_RDONLY | O_CLOEXEC))
            held_.push_back(fd);
        if (!held_.empty() && held_.back() >= floor - 1)
            ok_ = true;
    }
    ~HighDescriptors()
    {
        for (int fd : held_)
            close(fd);
    }
    bool ok() const { return ok_; }

private:
    std::vector<int> held_;
    bool ok_ = false;
};

}  // namespace

TEST(TransportSockets, KeptAliveConnectionCarriesTheKeepAliveTimes)
{
    TempDir dir;
    FakeSignServer server;
    ASSERT_TRUE(server.Start());
    CQivoSocket socket(false);
    // Idle time 7 s, interval 3 s, a probe count of 5 that ConnectServer ignores, and a 5 s
    // connect time-out. The count is therefore not among the options checked below.
    ASSERT_EQ(socket.ConnectServer(server.Address().c_str(), server.Port(),
                                   7, 3, 5, 5, 0),
              0);
    const int fd = socket.GetKeepAliveSocket();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(HostOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(HostOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 7);
    EXPECT_EQ(HostOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 3);
}

TEST(TransportSockets, RequestsWorkOnDescriptorsAboveTheHostSetLimit)
{
    TempDir dir;
    FakeSignServer server;
    ASSERT_TRUE(server.Start());
    // The limit has to be raised before HighDescriptors runs, and 1200 leaves about a hundred
    // numbers above the floor for the sockets of both ends. The floor of 1100 lies above the usual
    // 1024 entries of an fd_set.
    ASSERT_TRUE(AllowDescriptors(1200)) << "the descriptor limit cannot be raised to 1200";
    HighDescriptors high(1100);
    ASSERT_TRUE(high.ok());

    Request oneShot(server, "one-shot");
    SocketReply reply;
    CQivoSocket first(false);
    // RecvResponse closes the one-shot socket once the reply is complete, so its number cannot be
    // checked here as it is for the other two connections.
    EXPECT_EQ(first.SendRequest(oneShot.request, reply, 0, "", 10), 0);
    EXPECT_EQ(BodyOf(reply.strMemoryBuffer), "one-shot");

    Request kept(server, "kept alive");
    CQivoSocket second(false);
    EXPECT_EQ(second.SendRequestKeepAlive(kept.request, reply, 10, 5, 3, 5, 0), 0);
    EXPECT_GE(second.GetKeepAliveSocket(), 1100);
    EXPECT_EQ(BodyOf(reply.strMemoryBuffer), "kept alive");

    HPTCPPullAgent agent;
    agent.Init();
    // The agent takes its time-out from this field and not from the request, and the connect
    // already uses it, so it is set before thread_init.
    agent.m_iTimeOut = 5;
    ASSERT_EQ(agent.thread_init(server.Address().c_str(), server.Port()), 0);
    EXPECT_GE(agent.GetSocket(), 1100);
    Request pooled(server, "pooled");
    EXPECT_EQ(agent.C2SCommunication(pooled.request, reply), 0);
    EXPECT_EQ(BodyOf(reply.strMemoryBuffer), "pooled");
}
