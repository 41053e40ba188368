// The fake signing server read through plain sockets and an OpenSSL client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "testing/servers/FakeSignServer.h"
#include "testing/servers/HttpRequestParser.h"
#include "testing/servers/tests/fake/raw_client.h"

using namespace fakeserver;

namespace {

// Reads until the peer closes or nothing arrives for 2 s.
std::string ReadSome(int fd, size_t want)
{
    std::string data;
    char buffer[4096];
    // Reaching want bytes also ends the read; the last recv may overshoot, so the result can be
    // longer than want.
    while (data.size() < want) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 2000) <= 0)
            break;
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

// The repeated header and the line without a colon test the parser's leniency. The array ends with
// a zero byte that is not part of the request, hence the sizeof - 1 where it is sent.
const char kBizRequest[] =
    "POST / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nmessagetype: http\r\nmessagetype: second\r\nbusinesstype: sign.p1\r\n"
    "odd line without colon\r\nContent-Length: 5\r\n\r\nHELLO";

}  // namespace

TEST(FakeServerParser, ReadsLenientRequestsAsTheClientFramesThem)
{
    // The second case announces 40 body bytes but holds 36, so more is needed. The third has bare
    // line feeds and exactly the 20 bytes it announces, so it is complete with an empty target.
    struct Case {
        std::string text;
        HttpRequestParser::Result result;
        std::string target;
        std::string key;
    } cases[] = {
        {kBizRequest, HttpRequestParser::kDone, "/", "sign.p1"},
        {"POST  HTTP/1.1\r\nContent-Length: 40\r\n\r\n<DSignContext><Request svcid=\"sv.x\">", HttpRequestParser::kNeedMore,
         "", ""},
        {"POST  HTTP/1.1\nContent-Length: 20\n\n<Request svcid=\"a\"/>", HttpRequestParser::kDone, "", "a"},
        {"POST / HTTP/1.1\r\nContent-Length: -4\r\n\r\n", HttpRequestParser::kBad, "", ""},
        {std::string("POST / HTTP/1.1\r\nX: ") + std::string(HttpRequestParser::kMaxHead + 10, 'a'),
         HttpRequestParser::kBad, "", ""},
    };
    for (const Case& c : cases) {
        RecordedRequest request;
        size_t consumed = 0;
        ASSERT_EQ(HttpRequestParser::Parse(c.text, request, &consumed), c.result) << c.text.substr(0, 60);
        // Target, key and consumed length are compared for complete requests only.
        if (c.result != HttpRequestParser::kDone)
            continue;
        // Each complete case holds exactly one request, so nothing may be left over.
        EXPECT_EQ(consumed, c.text.size());
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.key, c.key);
    }
    RecordedRequest request;
    size_t consumed = 0;
    ASSERT_EQ(HttpRequestParser::Parse(kBizRequest, request, &consumed), HttpRequestParser::kDone);
    // Names match in any case and both lines are counted, while Header gives the first value,
    // "http" and not "second".
    EXPECT_EQ(request.HeaderCount("MessageType"), 2u);
    EXPECT_EQ(request.Header("messagetype"), "http");
    EXPECT_EQ(request.body, "HELLO");
}

TEST(FakeServer, KeepsConnectionsAliveAndRecordsEveryRequest)
{
    FakeSignServer server;
    ASSERT_TRUE(server.Start());
    ScriptedReply reply;
    reply.status = 500;
    reply.reason = "Oops";
    reply.headers = {{"errorcode", "77"}};
    reply.body = "bad";
    server.Script("sign.p1", reply);

    const int fd = Dial(server);
    ASSERT_GE(fd, 0);
    // Two rounds on one socket show that the server keeps the connection open after an answer,
    // even one with status 500.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(send(fd, kBizRequest, sizeof(kBizRequest) - 1, 0), static_cast<ssize_t>(sizeof(kBizRequest) - 1));
        // The exact length of the rendered reply lets the read return at once; on a connection
        // that stays open it would otherwise sit out the 2 s timeout.
        const std::string answer = ReadSome(fd, FakeSignServer::Render(reply).size());
        EXPECT_EQ(answer, "HTTP/1.1 500 Oops\r\nerrorcode: 77\r\nContent-Length: 3\r\n\r\nbad");
    }
    close(fd);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Equal ids prove that both requests came in over the same connection.
    EXPECT_EQ(requests[0].connectionId, requests[1].connectionId);
    EXPECT_FALSE(requests[0].tls);
    EXPECT_EQ(requests[1].body, "HELLO");
}

TEST(FakeServer, AnswersProbesUnlessMutedAndRefusesOnRequest)
{
    FakeSignServer server;
    ASSERT_TRUE(server.Start());
    const std::string probe =
        "POST / HTTP/1.1\r\nbusinesstype: server.state.tester\r\nConnection: Close\r\nContent-Length: 6\r\n\r\n123456";
    // The first pass expects an answer to the probe, the second an empty read.
    for (bool muted : {false, true}) {
        server.SetProbeMuted(muted);
        const int fd = Dial(server);
        ASSERT_GE(fd, 0);
        send(fd, probe.data(), probe.size(), 0);
        // 1 MiB is far more than a probe answer, so the read ends by the peer's close or by the
        // timeout.
        const std::string answer = ReadSome(fd, 1 << 20);
        EXPECT_EQ(answer.empty(), muted);
        close(fd);
    }
    // Muted probes are counted too, and probes stay out of the request count.
    EXPECT_EQ(server.ProbeCount(), 2u);
    EXPECT_EQ(server.RequestCount(), 0u);

    ASSERT_TRUE(server.SetRefusing(true));
    EXPECT_EQ(Dial(server), -1);
    ASSERT_TRUE(server.SetRefusing(false));
    const int fd = Dial(server);
    EXPECT_GE(fd, 0);
    close(fd);

    // A dropping server leaves a connect unanswered instead of refusing it.
    ASSERT_TRUE(server.SetDroppingConnects(true));
    // Non-blocking, because a blocking connect would hang here for as long as the system keeps
    // retrying.
    const int hanging = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.Port());
    inet_pton(AF_INET, server.Address().c_str(), &address.sin_addr);
    connect(hanging, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    pollfd entry{hanging, POLLOUT, 0};
    // Success and refusal would both wake the poll, so 0 after 300 ms means the connect got no
    // answer at all.
    EXPECT_EQ(poll(&entry, 1, 300), 0);
    close(hanging);
    ASSERT_TRUE(server.SetDroppingConnects(false));
    const int again = Dial(server);
    EXPECT_GE(again, 0);
    close(again);
}

TEST(FakeServer, ServesTlsWithACertificateForTheLoopbackAddresses)
{
    FakeSignServer::Options options;
    options.address = "127.0.0.2";
    options.tls = true;
    FakeSignServer server(options);
    ASSERT_TRUE(server.Start());

    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    const std::string pemText = FakeSignServer::CertificatePem();
    BIO* pem = BIO_new_mem_buf(pemText.data(), static_cast<int>(pemText.size()));
    X509* cert = PEM_read_bio_X509(pem, nullptr, nullptr, nullptr);
    // The self-signed certificate serves as its own trust anchor. The store takes its own
    // reference, so cert is still freed at the end.
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), cert);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    const int fd = Dial(server);
    ASSERT_GE(fd, 0);
    SSL* ssl = SSL_new(ctx);
    // Verification must also match the IP address, so the handshake passes only if the certificate
    // names 127.0.0.2.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.2");
    SSL_set_fd(ssl, fd);
    ASSERT_EQ(SSL_connect(ssl), 1);
    ASSERT_GT(SSL_write(ssl, kBizRequest, sizeof(kBizRequest) - 1), 0);
    char buffer[512] = {0};
    // One byte less than the buffer is read, which keeps the text zero-terminated.
    const int n = SSL_read(ssl, buffer, sizeof(buffer) - 1);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(buffer, n).find("errorcode: 0"), std::string::npos);
    // The first record is read only after the server is known to have stored one.
    ASSERT_TRUE(server.WaitForRequests(1, 2000));
    EXPECT_TRUE(server.Requests()[0].tls);
    SSL_free(ssl);
    // SSL_set_fd leaves the socket with the caller, so SSL_free does not close it.
    close(fd);
    X509_free(cert);
    BIO_free(pem);
    SSL_CTX_free(ctx);
}
