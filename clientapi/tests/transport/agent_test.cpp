// One pooled connection on its own: connects, sequential requests, reply ends and failures.
#include <gtest/gtest.h>

#include "clientapi/tests/transport/transport_fixture.h"
#include "clientapi/transport/HPTCPPullAgent.h"
#include "clientapi/transport/TransportCodes.h"

using namespace fakeserver;
using namespace transport_test;

// Five exchanges share one agent and one reply object: two echoes, an empty body, a reply in
// pieces and one cut off. The connection ids at the end show that the agent never reconnected in
// between.
TEST(PullAgent, SequentialRequestsOnOneConnection)
{
    FakeSignServer server;
    ASSERT_TRUE(server.Start());
    HPTCPPullAgent agent;
    agent.Init();
    ASSERT_EQ(agent.thread_init("127.0.0.1", server.Port()), 0);
    SocketReply reply;
    for (const char* body : {"first", "second"}) {
        Request request(server, body);
        ASSERT_EQ(agent.C2SCommunication(request.request, reply), 0);
        EXPECT_EQ(BodyOf(reply.strMemoryBuffer), body);
        EXPECT_EQ(reply.strMemoryBufferLength, static_cast<int>(reply.strMemoryBuffer.size()));
    }
    // The reply object still holds "second", so an empty body also shows that old text is cleared.
    // The fault applies to one request only.
    server.SetFault({FaultKind::Raw, 0, 1, 1, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, 1);
    Request empty(server, "x");
    EXPECT_EQ(agent.C2SCommunication(empty.request, reply), 0);
    EXPECT_EQ(BodyOf(reply.strMemoryBuffer), "");

    server.SetFault({FaultKind::Split, 0, 5, 2, ""}, 1);
    Request split(server, "split reply");
    EXPECT_EQ(agent.C2SCommunication(split.request, reply), 0);
    EXPECT_EQ(BodyOf(reply.strMemoryBuffer), "split reply");

    // Nine bytes are announced, three arrive and the server closes: the call fails, but the three
    // bytes stay in the reply.
    server.SetFault({FaultKind::RawThenClose, 0, 1, 1, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"}, 1);
    Request cut(server, "x");
    EXPECT_EQ(agent.C2SCommunication(cut.request, reply), QIVO_ERR_NET_CLOSED);
    EXPECT_EQ(BodyOf(reply.strMemoryBuffer), "abc");
    EXPECT_EQ(agent.GetLastResult(), QIVO_ERR_NET_CLOSED);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].connectionId, requests[4].connectionId);
}

// The agent is reused across failures, and each failed connect must leave its socket at -1. The
// server answers at first and refuses later, so the same address gives both results.
TEST(PullAgent, ConnectFailuresAndTheTestConnect)
{
    FakeSignServer server;
    ASSERT_TRUE(server.Start());
    HPTCPPullAgent agent;
    agent.Init();
    EXPECT_EQ(agent.createTestSocket("127.0.0.1", server.Port()), 0);
    EXPECT_EQ(agent.createTestSocket("localhost", server.Port()), -1);   // no name lookup here
    // A name that does not resolve has its own code, apart from a refused connect.
    EXPECT_EQ(agent.thread_init("no-such-host.invalid", server.Port()), QIVO_ERR_NET_RESOLVE);
    EXPECT_EQ(agent.GetSocket(), -1);

    ASSERT_TRUE(server.SetRefusing(true));
    EXPECT_EQ(agent.createTestSocket("127.0.0.1", server.Port()), -1);
    const int rc = agent.thread_init("127.0.0.1", server.Port());
    EXPECT_EQ(rc, QIVO_ERR_NET_CONNECT);  // refused at once, not a time-out
    EXPECT_EQ(agent.GetSocket(), -1);
    Request request(server, "x");
    SocketReply reply;
    // The request on a connection that could not be made fails with the connect's code.
    EXPECT_EQ(agent.C2SCommunication(request.request, reply), QIVO_ERR_NET_CONNECT);
}
