// One-shot requests over TCP and TLS against the fake signing server, the reply-end rules and the
// codes of failing servers.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "clientapi/tests/transport/transport_fixture.h"
#include "clientapi/transport/CQivoSocket.h"
#include "clientapi/transport/QivoTimingLog.h"
#include "clientapi/transport/QivoTlsSettings.h"
#include "clientapi/transport/SocketIo.h"
#include "clientapi/transport/TransportCodes.h"
#include "platform/clock.h"
#include "testing/switches/OffSwitchCases.h"

using namespace fakeserver;
using namespace transport_test;

namespace {

// The parameter chooses TLS (true) or plain TCP (false), and each TEST_P below runs once with
// either.
class OneShot : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // The certificate is written and named as the CA before any request, so that the client's
        // check can pass in the TLS run. The plain run does the same, which keeps SetUp free of
        // branches.
        ASSERT_TRUE(FakeSignServer::WriteCertificate(dir_.Path() + "/ca.pem"));
        QivoTlsSettings::Set(dir_.Path() + "/ca.pem", true);
        FakeSignServer::Options options;
        options.tls = GetParam();
        server_ = std::make_unique<FakeSignServer>(options);
        ASSERT_TRUE(server_->Start());
    }
    // The TLS settings are static and outlive the fixture, so they go back to no CA path with
    // checking on.
    void TearDown() override { QivoTlsSettings::Set("", true); }

    // Makes a new socket for each call, so no connection is carried from one request to the next.
    // Client and server take the same GetParam value; otherwise one side would speak TLS and the
    // other would not.
    int Send(const std::string& body, SocketReply& reply, int timeOut = 5)
    {
        Request request(*server_, body, timeOut);
        CQivoSocket socket(GetParam());
        return socket.SendRequest(request.request, reply, 0, "", 10);
    }

    // Declared before server_, so the server is destroyed first and the folder last.
    TempDir dir_;
    std::unique_ptr<FakeSignServer> server_;
};

}  // namespace

TEST_P(OneShot, CarriesRequestAndReadsTheWholeReply)
{
    SocketReply reply;
    // A stale position, so that the check for 0 below proves SendRequest resets it.
    reply.iDataPos = 9;
    const std::string body(20000, 'b');
    ASSERT_EQ(Send(body, reply), 0);
    EXPECT_EQ(BodyOf(reply.strMemoryBuffer), body);
    // The length covers the whole buffer, head included, and not just the body that BodyOf takes
    // out.
    EXPECT_EQ(reply.strMemoryBufferLength, static_cast<int>(reply.strMemoryBuffer.size()));
    EXPECT_EQ(reply.iDataPos, 0);
    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].tls, GetParam());
    EXPECT_EQ(requests[0].Header("businesstype"), "test.echo");
}

TEST_P(OneShot, ReplyEndRules)
{
    // The head promises 500 bytes but the body has only 30. The read must end at the closing
    // DSignContext tag instead of waiting for the other 470.
    const std::string xml = "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n<DSignContext>x</DSignContext>";
    struct Case {
        const char* name;
        Fault fault;
        int plainCode;
        int tlsCode;
        std::string body;
    } cases[] = {
        {"split head", {FaultKind::Split, 0, 7, 2, ""}, 0, QIVO_ERR_NET_RECV, "abc"},
        {"content length 0", {FaultKind::Raw, 0, 1, 1, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, 0, 0, ""},
        {"early end of the XML reply", {FaultKind::Raw, 0, 1, 1, xml}, 0, 0, "<DSignContext>x</DSignContext>"},
    };
    for (const Case& c : cases) {
        // The fault is set for one request only, so each case has to set its own.
        server_->SetFault(c.fault, 1);
        SocketReply reply;
        EXPECT_EQ(Send("abc", reply), GetParam() ? c.tlsCode : c.plainCode) << c.name;
        // The body is compared only where success is expected. In the TLS run the split head ends
        // with QIVO_ERR_NET_RECV, so there is no full reply to compare.
        if (!GetParam() || c.tlsCode == 0) {
            EXPECT_EQ(BodyOf(reply.strMemoryBuffer), c.body) << c.name;
        }
    }
}

TEST_P(OneShot, FailingServersGiveTheirCodes)
{
    server_->SetFault({FaultKind::CloseNoReply, 0, 1, 1, ""}, 1);
    SocketReply reply;
    // The same close without a reply has two codes, because over TLS it is reported by the TLS
    // read and over TCP as a closed connection.
    EXPECT_EQ(Send("x", reply), GetParam() ? QIVO_ERR_TLS_READ : QIVO_ERR_NET_CLOSED);

    server_->SetFault({FaultKind::Stall, 0, 1, 1, ""}, 1);
    {
        // With the virtual clock, the time-out of 30 need not pass in real time. The inner block
        // ends the clock before the stalled connection is reset and the later requests run.
        platform::ScopedVirtualClock clock;
        clock->SetWaitGraceMs(300);
        EXPECT_EQ(Send("x", reply, 30), QIVO_ERR_NET_RECV_TIMEOUT);
    }
    server_->ResetConnections();

    ASSERT_TRUE(server_->SetRefusing(true));
    // A refused one-shot connect is reported as a time-out, unlike ConnectServer, which gives
    // QIVO_ERR_NET_CONNECT for the same refusal in the last test.
    EXPECT_EQ(Send("x", reply), QIVO_ERR_NET_TIMEOUT);
    ASSERT_TRUE(server_->SetRefusing(false));
    // Shows that neither the faults nor the refusal outlast their step.
    EXPECT_EQ(Send("x", reply), 0);
}

// The lambda turns the parameter into a readable suffix, so a test is listed as
// TcpAndTls/OneShot.ReplyEndRules/Tls instead of with an index.
INSTANTIATE_TEST_SUITE_P(TcpAndTls, OneShot, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tls" : "Tcp"; });

TEST(OneShotTls, ServerCertificateIsCheckedUnlessTurnedOff)
{
    TempDir dir;
    FakeSignServer::Options options;
    options.tls = true;
    FakeSignServer server(options);
    ASSERT_TRUE(server.Start());
    // An empty CA file trusts nobody; the system store does not hold the test certificate either.
    const std::string empty = dir.Path() + "/empty.pem";
    std::ofstream(empty) << "";
    struct Case {
        std::string caPath;
        bool verify;
        std::string host;
        bool ok;
    } cases[] = {
        {"", true, "127.0.0.1", false},
        {dir.Path() + "/ca.pem", true, "127.0.0.1", true},
        {dir.Path(), true, "127.0.0.1", false},   // a folder without hashed names
        {dir.Path() + "/ca.pem", true, "localhost", true},
        {"", false, "127.0.0.1", true},
    };
    // The table holds only paths, so it is enough that the file exists before the loop. Every case
    // but the two with an empty path depends on it or its folder.
    ASSERT_TRUE(FakeSignServer::WriteCertificate(dir.Path() + "/ca.pem"));
    for (const Case& c : cases) {
        QivoTlsSettings::Set(c.caPath, c.verify);
        Request request(c.host, server.PortText(), "hello");
        SocketReply reply;
        CQivoSocket socket(true);
        const int rc = socket.SendRequest(request.request, reply, 0, "", 10);
        // Only success or failure is compared; the code goes into the message for a failing case.
        EXPECT_EQ(rc == 0, c.ok) << c.caPath << " " << c.host << " rc " << rc;
    }
    QivoTlsSettings::Set("", true);
    // The server saw a TLS 1.2 or later handshake only for the successful cases.
    EXPECT_EQ(server.RequestCount(), 3u);
}

TEST(OneShotBadInput, ServerGarbageEndsWithACodeInTime)
{
    FakeSignServer server;
    ASSERT_TRUE(server.Start());
    // The cases that end in silence use the virtual clock, since only the time-out can finish
    // them. The over-long head and the early close end by what the server does, so they run in
    // real time. The explicit length 11 in the first case takes in the literal's closing null
    // byte.
    struct Case {
        const char* name;
        Fault fault;
        bool virtualClock;
        int code;
    } cases[] = {
        {"garbage without a head end", {FaultKind::Raw, 0, 1, 1, std::string("\x01\x02garbage\xff", 11)}, true,
         QIVO_ERR_NET_RECV_TIMEOUT},
        {"over-long head", {FaultKind::Stream, 0, 1, 1, "HTTP/1.1 200 OK\r\nX-Long: "}, false, QIVO_ERR_NET_RECV},
        {"content length beyond the data, then close",
         {FaultKind::RawThenClose, 0, 1, 1, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"}, false,
         QIVO_ERR_NET_CLOSED},
        {"content length beyond the data, then silence",
         {FaultKind::Raw, 0, 1, 1, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"}, true,
         QIVO_ERR_NET_RECV_TIMEOUT},
        {"a head without length or XML end", {FaultKind::Raw, 0, 1, 1, "HTTP/1.1 200 OK\r\n\r\nabc"}, true,
         QIVO_ERR_NET_RECV_TIMEOUT},
    };
    for (const Case& c : cases) {
        server.SetFault(c.fault, 1);
        // A pointer makes the clock optional per case; a plain local would put every case on
        // virtual time.
        std::unique_ptr<platform::ScopedVirtualClock> clock;
        if (c.virtualClock)
        {
            clock = std::make_unique<platform::ScopedVirtualClock>();
            (*clock)->SetWaitGraceMs(300);
        }
        Request request(server, "x", 20);
        SocketReply reply;
        CQivoSocket socket(false);
        EXPECT_EQ(socket.SendRequest(request.request, reply, 0, "", 10), c.code) << c.name;
        // Bytes received before the failure stay in the reply, so a non-empty buffer does not mean
        // success.
        EXPECT_FALSE(reply.strMemoryBuffer.empty()) << c.name;
        // Ends virtual time before the connections are dropped and the next case starts.
        clock.reset();
        server.ResetConnections();
    }
}

TEST(OneShotBadInput, AReplyThatNeverEndsStopsAtTheTimeOut)
{
    FakeSignServer server;
    ASSERT_TRUE(server.Start());
    // The promised length is more than a 32-bit int can hold, and the data keeps coming. The
    // time-out must therefore limit the whole reply: one that started again with each read would
    // not stop this.
    server.SetFault({FaultKind::Stream, 0, 1, 1, "HTTP/1.1 200 OK\r\nContent-Length: 999999999999\r\n\r\n"}, 1);
    Request request(server, "x", 1);
    SocketReply reply;
    CQivoSocket socket(false);
    EXPECT_EQ(socket.SendRequest(request.request, reply, 0, "", 10), QIVO_ERR_NET_RECV_TIMEOUT);
}

TEST(SocketText, Ipv4TextAndReplyLength)
{
    // The rejected texts cover a part above 255, a trailing letter, a missing fourth part and a
    // host name.
    struct Ip {
        const char* text;
        bool ipv4;
    } ips[] = {{"127.0.0.1", true}, {"255.255.255.255", true}, {"1.2.3.256", false},
               {"1.2.3.4a", false}, {"1.2.3", false},           {"localhost", false}};
    for (const Ip& ip : ips)
        EXPECT_EQ(CQivoSocket::IsIPv4Text(ip.text), ip.ipv4) << ip.text;

    // The total is the head with its blank line plus the Content-Length: 38 + 5 = 43, or 35 + 3 =
    // 38 with bare line feeds. An unfinished head gives -1. Without a length the result is the
    // offset where the blank-line mark begins, 21 in the "X: 1" case, so the body is not counted.
    struct Length {
        std::string text;
        int total;
    } lengths[] = {
        {"HTTP/1.1 200 OK\r\nContent-Le", -1},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 43},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 38},
        {"HTTP/1.1 200 OK\r\nX: 1\r\n\r\nabc", 21},
        {"HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", 38},
        {"HTTP/1.1 200 OK\r\n\r\n\nContent-Length: 9\r\n", 18},   // a length in the body does not count
    };
    for (const Length& l : lengths)
        EXPECT_EQ(CQivoSocket::GetContentLength(l.text, nullptr), l.total) << l.text;
}

TEST(TlsSettings, ReadFromServerInfoIni)
{
    TempDir dir;
    const std::string ini = dir.Path() + "/ServerInfo.ini";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before LoadFromProfile reads it.
    std::ofstream(ini) << "[ServerInfo]\r\nhost=127.0.0.1\r\nCAPath=/etc/suite/ca.pem\r\nVerifyServerCert=0\r\n";
    QivoTlsSettings::LoadFromProfile(ini.c_str());
    EXPECT_EQ(QivoTlsSettings::CaPath(), "/etc/suite/ca.pem");
    EXPECT_FALSE(QivoTlsSettings::Verify());
    // Opening the file again truncates it, so both TLS keys are gone. The load must then return to
    // the defaults instead of keeping the values read before, which also leaves the static
    // settings clean for later tests.
    std::ofstream(ini) << "[ServerInfo]\r\nhost=127.0.0.1\r\n";
    QivoTlsSettings::LoadFromProfile(ini.c_str());
    EXPECT_EQ(QivoTlsSettings::CaPath(), "");
    EXPECT_TRUE(QivoTlsSettings::Verify());
}

TEST(TlsSettings, OnlyAnExplicitOffValueTurnsTheCheckOff)
{
    TempDir dir;
    const std::string ini = dir.Path() + "/ServerInfo.ini";
    for (const switchcases::OffSwitchCase& c : switchcases::kOffSwitchCases) {
        // Starts from the opposite of the expected value, so a load that changes nothing fails the
        // case.
        QivoTlsSettings::Set("", !c.checkOn);
        std::ofstream(ini) << "[ServerInfo]\r\nVerifyServerCert=" << c.value << "\r\n";
        QivoTlsSettings::LoadFromProfile(ini.c_str());
        EXPECT_EQ(QivoTlsSettings::Verify(), c.checkOn) << "'" << c.value << "'";
    }
    QivoTlsSettings::Set("", true);
}

TEST(OneShotTimingLog, FailedStagesAreLoggedOnlyWhenEnabled)
{
    TempDir dir;
    FakeSignServer server;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.SetRefusing(true));
    QivoTimingLog::ResetForTests();
    const std::string folder = dir.Path() + "/";
    // The loop value is also the expected number of files: none after the round with 0, one after
    // the round with 1.
    for (int timingOn : {0, 1}) {
        Request request(server, "x");
        SocketReply reply;
        CQivoSocket socket(false);
        EXPECT_EQ(socket.SendRequest(request.request, reply, timingOn, folder.c_str(), 10), QIVO_ERR_NET_TIMEOUT);
        EXPECT_EQ(dir.Files().size(), static_cast<size_t>(timingOn));
    }
    std::ifstream file(folder + dir.Files()[0]);
    std::stringstream text;
    text << file.rdbuf();
    // The record has the short form without stars, because a refusal comes back quickly.
    EXPECT_NE(text.str().find("  Slect writefds error : 3806 use time : "), std::string::npos) << text.str();
    QivoTimingLog::ResetForTests();
}

TEST(KeptAliveConnect, RefusedConnectFailsAtOnceWith3804)
{
    FakeSignServer server;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.SetRefusing(true));
    CQivoSocket socket(false);
    EXPECT_EQ(socket.ConnectServer("127.0.0.1", server.Port(), 10, 5, 3, 5, 1), QIVO_ERR_NET_CONNECT);
    // A failed connect leaves -1 as the descriptor, and the same object can then connect again
    // once the server accepts.
    EXPECT_EQ(socket.GetKeepAliveSocket(), -1);

    ASSERT_TRUE(server.SetRefusing(false));
    EXPECT_EQ(socket.ConnectServer("127.0.0.1", server.Port(), 10, 5, 3, 5, 1), 0);
    EXPECT_GE(socket.GetKeepAliveSocket(), 0);
    socket.CloseKeepAliveSocket();
}
