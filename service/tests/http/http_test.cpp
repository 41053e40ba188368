/*
 * Checks HttpPost and PostJson against a fake helper server on the loopback address. Each test
 * starts its own server, scripts the reply and compares what comes back. Where the failure marker
 * matters, debug output is cleared just before the request, so that earlier markers do not count.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/debug.h"
#include "service/core/Http.h"
#include "testing/helper/FakeHelperServer.h"

namespace {

using fakehelper::FakeHelperServer;
using fakehelper::Mode;

std::string Url(const FakeHelperServer& server) { return "http://127.0.0.1:" + std::to_string(server.Port()); }

std::vector<unsigned char> Post(const std::string& url) {
  std::string body = "{}";
  return HttpPost(url, &body, {"Content-Type:application/json"});
}

TEST(HttpPostTest, ReplyCapIsExactlyOneMebibyte) {
  FakeHelperServer server;
  ASSERT_TRUE(server.Start());
  server.SetBody(std::string(kMaxReplyBytes, 'a'));
  EXPECT_EQ(Post(Url(server)).size(), kMaxReplyBytes);

  // One byte over the cap aborts the transfer. How much arrived by then is not fixed, so only an
  // upper bound and the content are checked.
  server.SetBody(std::string(kMaxReplyBytes + 1, 'b'));
  platform::ClearDebugOutput();
  std::vector<unsigned char> cut = Post(Url(server));
  EXPECT_LT(cut.size(), kMaxReplyBytes + 1);
  for (unsigned char c : cut) ASSERT_EQ(c, 'b');
  EXPECT_EQ(platform::DebugOutput(), std::vector<std::string>{"--------------------<>"});
}

TEST(HttpPostTest, FailuresGiveAnEmptyReply) {
  struct Case {
    Mode mode;
    // Whether the failure marker is expected: an empty reply is still a successful transfer and
    // leaves none.
    bool debugText;
  } cases[] = {{Mode::kEmpty, false}, {Mode::kError500, true}, {Mode::kRefuse, true}};
  for (const auto& c : cases) {
    FakeHelperServer server;
    ASSERT_TRUE(server.Start());
    server.SetMode(c.mode);
    platform::ClearDebugOutput();
    EXPECT_TRUE(Post(Url(server)).empty());
    EXPECT_EQ(platform::DebugOutput().size(), c.debugText ? 1u : 0u);
  }
  // Nobody listening.
  FakeHelperServer closed;
  ASSERT_TRUE(closed.Start());
  std::string url = Url(closed);
  // Starting and then stopping a server yields an address whose port has just lost its listener.
  closed.Stop();
  platform::ClearDebugOutput();
  EXPECT_TRUE(Post(url).empty());
  EXPECT_EQ(platform::DebugOutput(), std::vector<std::string>{"--------------------<>"});
}

TEST(HttpPostTest, SendsTheBodyAndHeaderAsGiven) {
  FakeHelperServer server;
  ASSERT_TRUE(server.Start());
  server.SetBody("pong");
  // The blanks after the comma and around the second colon count towards the 47 bytes, so a body
  // that was reformatted on the way would fail the checks below.
  std::string body = "{\"active\":\"CertInfo\", \"name\" : \"GetOCXVersion\"}";
  EXPECT_EQ(PostJson(Url(server), body), "pong");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].body.size(), 47u);
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
}

}  // namespace
