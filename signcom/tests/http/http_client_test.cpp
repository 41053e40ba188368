#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signcom/cipher/AesText.h"
#include "signcom/cipher/SealServiceKeys.h"
#include "signcom/http/HttpClient.h"
#include "signcom/http/HttpSettings.h"
#include "signcom/http/Substring.h"
#include "signcom/tests/helpers/LogCapture.h"
#include "testing/servers/FakeSignServer.h"

namespace {

using fakeserver::FakeSignServer;
using fakeserver::HeaderList;
using fakeserver::ScriptedReply;
using signcom::HttpPost;

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { signcom::SetHttpSettings(signcom::HttpSettings()); }
  void TearDown() override { signcom::SetHttpSettings(signcom::HttpSettings()); }

  static std::string Base(const FakeSignServer& server) {
    return std::string(server.IsTls() ? "https" : "http") + "://127.0.0.1:" + server.PortText();
  }
  static ScriptedReply Reply(int status, const std::string& body, HeaderList headers = {}) {
    ScriptedReply reply;
    reply.status = status;
    reply.reason = status == 200 ? "OK" : "Other";
    reply.body = body;
    reply.headers = std::move(headers);
    return reply;
  }
  static double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  }

  signcom_test::LogCapture log_;
};

TEST_F(HttpClientTest, PostSendsBodyAndHeaderLinesAsGiven) {
  FakeSignServer server;
  ASSERT_TRUE(server.Start());
  server.Script("", Reply(200, "answer"));
  std::string body("{\"a\":1}\0\x01\xFF tail", 14);
  std::vector<std::string> headers{"Content-Type:application/json", "defaultvar:k1", "somevar:abc=="};
  std::string agent = "SignBench";
  int32_t status = 0;
  EXPECT_EQ(HttpPost(Base(server) + "/api/x?q=1", 1, &status, &body, &headers, &agent), "answer");
  EXPECT_EQ(status, 200);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/x?q=1");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].Header("defaultvar"), "k1");
  EXPECT_EQ(requests[0].Header("somevar"), "abc==");
  EXPECT_EQ(requests[0].Header("User-Agent"), "SignBench");
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(HttpClientTest, GetUnlessThePostFlagIsOneAndErrorBodiesAreAnswers) {
  FakeSignServer server;
  ASSERT_TRUE(server.Start());
  server.Script("", Reply(404, "not here"));
  std::string body = "ignored";
  int32_t status = 0;
  EXPECT_EQ(HttpPost(Base(server) + "/get", 2, &status, &body, nullptr, nullptr), "not here");
  EXPECT_EQ(status, 404);
  // POST without a body sends an empty one.
  EXPECT_EQ(HttpPost(Base(server) + "/post", 1, nullptr, nullptr, nullptr, nullptr), "not here");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].Header("Content-Length"), "0");
}

TEST_F(HttpClientTest, BodyCapIsOneMebibyte) {
  FakeSignServer server;
  ASSERT_TRUE(server.Start());
  server.Script("", Reply(200, std::string(signcom::kMaxResponseBytes, 'a')));
  EXPECT_EQ(HttpPost(Base(server), 1, nullptr, nullptr, nullptr, nullptr).size(), signcom::kMaxResponseBytes);
  EXPECT_TRUE(log_.Lines().empty());
  server.Script("", Reply(200, std::string(signcom::kMaxResponseBytes + 1, 'b')));
  std::string cut = HttpPost(Base(server) + "/big?token=secret", 1, nullptr, nullptr, nullptr, nullptr);
  EXPECT_LT(cut.size(), signcom::kMaxResponseBytes + 1);
  EXPECT_EQ(cut.find_first_not_of('b'), std::string::npos);
  std::vector<std::string> messages = log_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("url : " + Base(server) + ", body : ", 0), 0u) << messages[0];
  EXPECT_EQ(messages[0].find("secret"), std::string::npos);
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyToHttp) {
  FakeSignServer target;
  FakeSignServer redirecting;
  ASSERT_TRUE(target.Start());
  ASSERT_TRUE(redirecting.Start());
  target.Script("", Reply(200, "final body"));
  redirecting.Script("", Reply(302, "", {{"Location", Base(target) + "/final"}}));
  int32_t status = 0;
  EXPECT_EQ(HttpPost(Base(redirecting) + "/start", 0, &status, nullptr, nullptr, nullptr), "final body");
  EXPECT_EQ(status, 200);
  ASSERT_EQ(target.Requests().size(), 1u);
  EXPECT_EQ(target.Requests()[0].target, "/final");
  redirecting.Script("", Reply(302, "", {{"Location", "file:///etc/passwd"}}));
  EXPECT_EQ(HttpPost(Base(redirecting), 0, nullptr, nullptr, nullptr, nullptr), "");
  EXPECT_EQ(log_.Lines().size(), 1u);
}

TEST_F(HttpClientTest, OtherSchemesAreRefusedWithoutATransfer) {
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1:1/", "127.0.0.1/x", ""})
    EXPECT_EQ(HttpPost(url, 1, nullptr, nullptr, nullptr, nullptr), "") << url;
  EXPECT_EQ(log_.Lines().size(), 5u);
}

TEST_F(HttpClientTest, RefusedPortAnswersEmptyAtOnceAndLogsNoCredentials) {
  FakeSignServer server;
  ASSERT_TRUE(server.Start());
  std::string port = server.PortText();
  server.Stop();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpPost("http://user:pass@127.0.0.1:" + port + "/api?access_token=tok", 1, nullptr, nullptr, nullptr,
                     nullptr),
            "");
  EXPECT_LT(Seconds(start), 3.0);
  std::vector<std::string> messages = log_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "url : http://127.0.0.1:" + port + ", body : Couldn't connect to server");
}

TEST_F(HttpClientTest, StalledServerEndsAtTheStallLimit) {
  FakeSignServer server;
  ASSERT_TRUE(server.Start());
  fakeserver::Fault stall;
  stall.kind = fakeserver::FaultKind::Stall;
  server.SetFault(stall);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpPost(Base(server), 1, nullptr, nullptr, nullptr, nullptr), "");
  double seconds = Seconds(start);
  EXPECT_GE(seconds, 5.5);
  EXPECT_LT(seconds, 20.0);
  EXPECT_EQ(log_.Lines().size(), 1u);
}

TEST_F(HttpClientTest, TricklingServerEndsAtTheTransferLimit) {
  signcom::HttpSettings settings;
  settings.transferTimeoutSeconds = 2;
  signcom::SetHttpSettings(settings);
  FakeSignServer server;
  ASSERT_TRUE(server.Start());
  server.Script("", Reply(200, std::string(200, 't')));
  fakeserver::Fault trickle;
  trickle.kind = fakeserver::FaultKind::Split;
  trickle.splitBytes = 2;
  trickle.splitPauseMs = 200;
  server.SetFault(trickle);
  auto start = std::chrono::steady_clock::now();
  std::string partial = HttpPost(Base(server), 1, nullptr, nullptr, nullptr, nullptr);
  double seconds = Seconds(start);
  EXPECT_LT(partial.size(), 200u);
  EXPECT_GE(seconds, 1.8);
  EXPECT_LT(seconds, 8.0);
  std::vector<std::string> messages = log_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Timeout"), std::string::npos) << messages[0];
}

TEST_F(HttpClientTest, HttpsPeerIsVerifiedUnlessTurnedOff) {
  FakeSignServer::Options options;
  options.tls = true;
  FakeSignServer server(options);
  ASSERT_TRUE(server.Start());
  server.Script("", Reply(200, "secure"));
  // The fake server's certificate is self-signed: unknown to the system store.
  EXPECT_EQ(HttpPost(Base(server), 1, nullptr, nullptr, nullptr, nullptr), "");
  EXPECT_EQ(log_.Lines().size(), 1u);

  char caFile[] = "/tmp/signcom_ca_XXXXXX";
  int fd = mkstemp(caFile);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(FakeSignServer::WriteCertificate(caFile));
  signcom::HttpSettings settings;
  settings.caPath = caFile;
  signcom::SetHttpSettings(settings);
  EXPECT_EQ(HttpPost(Base(server), 1, nullptr, nullptr, nullptr, nullptr), "secure");
  // The name must match too.
  EXPECT_EQ(HttpPost("https://127.0.0.4:" + server.PortText(), 1, nullptr, nullptr, nullptr, nullptr), "");
  unlink(caFile);

  settings = signcom::HttpSettings();
  settings.verifyServerCert = false;
  signcom::SetHttpSettings(settings);
  EXPECT_EQ(HttpPost(Base(server), 1, nullptr, nullptr, nullptr, nullptr), "secure");
  EXPECT_EQ(log_.Lines().size(), 2u);
}

TEST_F(HttpClientTest, JsonAndSealPictureRequests) {
  FakeSignServer server;
  ASSERT_TRUE(server.Start());
  server.Script("", Reply(200, "ok"));
  EXPECT_EQ(signcom::PostJson(Base(server) + "/match", "CN=a,O=b"), "ok");
  std::string header = "{\"originalData\":{\"appId\":\"001\"},\"signData\":\"x\"}";
  std::string body = "{\"sealType\":1}";
  EXPECT_EQ(signcom::HttpPost_GetSealPicture(Base(server) + "/api/websiteSeal/getSealPicInfo", body, header), "ok");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "CN=a,O=b");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  const auto& seal = requests[1];
  std::vector<std::string> names;
  for (const auto& line : seal.headers) names.push_back(line.first);
  auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  EXPECT_LT(at("Content-Type"), at("defaultvar"));
  EXPECT_LT(at("defaultvar"), at("somevar"));
  EXPECT_EQ(seal.Header("defaultvar"),
            signcom::AesEncryptWithKey("001", signcom::CurrentSealServiceKeys().requestKey));
  EXPECT_EQ(signcom::AesDecryptBase64(seal.Header("somevar")), header);
  EXPECT_EQ(signcom::AesDecryptBase64(seal.body), body);
  std::vector<std::string> messages = log_.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "getSealPicture seal picture req somevarCBC lenght : " +
                             std::to_string(8 + seal.Header("somevar").size()));
  EXPECT_EQ(messages[1], "getSealPicture seal picture req bodyD : " + std::to_string(seal.body.size()));
}

TEST(SubstringTest, AfterAndBetween) {
  EXPECT_EQ(signcom::SubstringAfter("a=1;b=2", "b="), "2");
  EXPECT_EQ(signcom::SubstringAfter("a=1", "x"), "");
  EXPECT_EQ(signcom::SubstringBetween("<i>x</i><i>y</i>", "<i>", "</i>"), "x");
  EXPECT_EQ(signcom::SubstringBetween("no start", "<i>", "</i>"), "");
  EXPECT_EQ(signcom::SubstringBetween("<i>rest", "<i>", "</i>"), "rest");
}

}  // namespace
