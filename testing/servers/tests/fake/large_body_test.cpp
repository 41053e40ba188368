// Large request bodies read through and kept as length and SHA-256, and the per-block replies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "testing/servers/FakeSignServer.h"
#include "testing/servers/FileReplies.h"
#include "testing/servers/HttpRequestParser.h"
#include "testing/servers/SvcReplyTable.h"
#include "testing/servers/tests/fake/raw_client.h"

using namespace fakeserver;
namespace sr = fakeserver::svcreplies;

namespace {

bool SendAll(int fd, const std::string& data)
{
    // send may take only part of a block of several megabytes, so the loop goes on from the first
    // unsent byte.
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would end the
        // test program.
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// One reply, read until its announced body has arrived or nothing comes for 5 s.
std::string ReadReply(int fd)
{
    std::string data;
    char buffer[4096];
    for (;;) {
        // The whole text is searched again after each recv, since the blank line or the length may
        // arrive split over two reads.
        const size_t head = data.find("\r\n\r\n");
        if (head != std::string::npos) {
            const size_t at = data.find("Content-Length: ");
            // 16 is the length of "Content-Length: ", and stoul stops at the line end. A reply
            // without the header counts as having no body.
            const size_t length = at == std::string::npos ? 0 : std::stoul(data.substr(at + 16));
            if (data.size() >= head + 4 + length)
                return data.substr(head + 4, length);
        }
        pollfd entry{fd, POLLIN, 0};
        // On a timeout or a close the raw text so far is returned, head included, so a comparison
        // with the expected body fails visibly.
        if (poll(&entry, 1, 5000) <= 0)
            return data;
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return data;
        data.append(buffer, static_cast<size_t>(n));
    }
}

// Each line in headers must bring its own line break, because Content-Length follows directly.
std::string Post(const std::string& headers, const std::string& body)
{
    return "POST / HTTP/1.1\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

TEST(FakeServerParser, LongerBodiesThanTheKeepLimitAreLeftToBeReadThrough)
{
    // 5000000000 does not fit in 32 bits (at most 4294967295), so this also checks that the length
    // is held in a wider type.
    const std::string text = "POST / HTTP/1.1\r\nbusinesstype: detachsign\r\nContent-Length: 5000000000\r\n\r\nabc";
    RecordedRequest request;
    size_t consumed = 0;
    ASSERT_EQ(HttpRequestParser::Parse(text, request, &consumed, 1000), HttpRequestParser::kLargeBody);
    // Only the head is consumed; the 3 bytes "abc" already belong to the body and are left for
    // whoever reads it through.
    EXPECT_EQ(consumed, text.size() - 3);
    EXPECT_EQ(request.bodyLength, 5000000000ull);
    EXPECT_EQ(request.key, "detachsign");
    EXPECT_TRUE(request.body.empty());
    // Within the limit the body is kept as before.
    ASSERT_EQ(HttpRequestParser::Parse(Post("", "abc"), request, &consumed, 1000), HttpRequestParser::kDone);
    EXPECT_EQ(request.body, "abc");
    EXPECT_EQ(request.bodyLength, 3u);
}

TEST(FakeServer, LargeBodiesAreKeptAsLengthAndDigestAndAnsweredPerBlock)
{
    FakeSignServer::Options options;
    // At 64 KiB the 3 MiB block and the request that wraps it are over the limit, and the small
    // last request is under it.
    options.keepBodyLimit = 64 * 1024;
    FakeSignServer server(options);
    ASSERT_TRUE(server.Start());
    server.SetResponder(filereplies::BlockReplies(filereplies::Options()));
    const int fd = Dial(server);
    ASSERT_GE(fd, 0);

    std::string block(3 << 20, '\0');
    // i * 7 alone repeats every 256 bytes. Adding i >> 12 shifts the values by one in each
    // 4096-byte stretch, so swapping neighbouring stretches would change the digest.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 7 + (i >> 12));
    ASSERT_TRUE(SendAll(fd, Post("businesstype: detachsign\r\n", block)));
    EXPECT_EQ(ReadReply(fd), filereplies::Sha256Base64(block));

    // A service-identifier request past the limit keeps its key; its plain data is not there to digest.
    const std::string svc = "<?xml version=\"1.0\"?><DSignContext><Request svcid=\"doDSign\"><PlainData>" +
                            sr::Base64(block) + "</PlainData></Request></DSignContext>";
    ASSERT_TRUE(SendAll(fd, Post("", svc)));
    // The answer is read only to clear the socket, so that the next ReadReply starts at its own
    // reply.
    ReadReply(fd);
    // A small one is answered with the digest of its plain data.
    ASSERT_TRUE(SendAll(fd, Post("", "<Request svcid=\"doDSign\"><PlainData>" + sr::Base64("abc") + "</PlainData>")));
    EXPECT_NE(ReadReply(fd).find("<DSignData>" + filereplies::Sha256Base64("abc") + "</DSignData>"), std::string::npos);
    close(fd);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0].body.empty());
    // The body itself is gone, but its length and digest still prove that every byte was read.
    EXPECT_EQ(requests[0].bodyLength, block.size());
    EXPECT_EQ(requests[0].bodySha256, sr::Digest("SHA256", block));
    EXPECT_EQ(requests[1].key, "doDSign");
    EXPECT_EQ(requests[1].bodySha256, sr::Digest("SHA256", svc));
    // The third request came over the first one's connection, so reading the large bodies through
    // left the stream in step.
    EXPECT_EQ(requests[0].connectionId, requests[2].connectionId);
}

TEST(FakeServer, VerifyRepliesNameTheDocumentsFileOrTheChosenName)
{
    // Name and content are Base64 inside the document, and the whole document is encoded once more
    // for DSignData.
    const std::string document = "<?xml version=\"1.0\"?>\r\n<DSign>\r\n\t<File>\r\n\t\t<name>" + sr::Base64("doc.txt") +
                                 "</name>\r\n\t\t<content>" + sr::Base64("content") + "</content>\r\n\t</File>\r\n</DSign>";
    RecordedRequest request;
    request.key = "verifyDSign";
    request.body = "<Request svcid=\"verifyDSign\"><PlainData></PlainData><DSignData verifyMode=\"0\">" +
                   sr::Base64(document) + "</DSignData></Request>";
    // With an empty choice the name comes from the document, "doc.txt"; otherwise the chosen text
    // replaces it unchanged.
    for (const std::string& chosen : {std::string(), std::string("../x")}) {
        filereplies::Options options;
        options.fileName = chosen;
        ScriptedReply reply;
        // The responder is called directly, with no server or socket in between.
        ASSERT_TRUE(filereplies::BlockReplies(options)(request, &reply));
        const std::string name = chosen.empty() ? "doc.txt" : chosen;
        EXPECT_NE(reply.body.find("fileName=\"" + sr::Base64(name) + "\">" + sr::Base64("content") + "<"),
                  std::string::npos)
            << reply.body;
    }
    // With no document to take content from, the responder returns false and claims no answer.
    request.body = "<Request svcid=\"verifyDSign\"><DSignData>not a document</DSignData></Request>";
    ScriptedReply reply;
    EXPECT_FALSE(filereplies::BlockReplies(filereplies::Options())(request, &reply));
}
