// Stamp-image conversion against a scripted stamp service on loopback.
#include <gtest/gtest.h>
#include <json/value.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "signcom/tests/toolkit/ToolkitWorld.h"
#include "testing/servers/FakeSignServer.h"

namespace toolkit_test {
namespace {

// Each conversion makes up to two requests to the same server: one for a token, then one for the
// stamp. The responder tells them apart by target, answering /auth/token with tokenReply_ and
// anything else with stampReply_.
class ImageConvertTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    // The static makes the append happen once per process, however many tests set up the fixture;
    // otherwise the shared file would gain the same line for each test.
    static bool configured = [] {
      // The conversion path ends in "accessToken=" because the token is added directly behind it:
      // TOK gives /stamp/convert?accessToken=TOK.
      std::ofstream(World().moduleDir + "keydefault.conf", std::ios::app)
          << "<Custom Token=\"/auth/token\" imageConvert=\"/stamp/convert?accessToken=\">\n";
      return true;
    }();
    (void)configured;
    server_.SetResponder([this](const fakeserver::RecordedRequest& request, fakeserver::ScriptedReply* reply) {
      std::lock_guard<std::mutex> guard(lock_);
      bool token = request.target == "/auth/token";
      reply->headers = {{"Content-Type", "application/json"}};
      reply->body = token ? tokenReply_ : stampReply_;
      return true;
    });
    ASSERT_TRUE(server_.Start());
    url_ = "http://127.0.0.1:" + server_.PortText();
  }
  // The lock keeps a running responder from reading half-changed replies. Passing stampReply_
  // itself is fine: assigning a string to itself leaves it as it was.
  void Script(const std::string& token, const std::string& stamp) {
    std::lock_guard<std::mutex> guard(lock_);
    tokenReply_ = token;
    stampReply_ = stamp;
  }
  std::string Convert(const std::string& userType = "1", const std::string& width = "40") {
    return Wrap().custom_imageConvert(url_, "app", "key", "u1", userType, "png", "SU1H", width, "30");
  }

  fakeserver::FakeSignServer server_;
  std::string url_;
  std::mutex lock_;
  std::string tokenReply_ = "{\"status\":\"0\",\"message\":\"ok\",\"data\":{\"accessToken\":\"TOK\"}}";
  std::string stampReply_ = "{\"status\":\"0\",\"message\":\"ok\",\"data\":{\"imageBase64\":\"SU1H\"}}";
};

// The token from the first reply must appear in the target of the second request.
TEST_F(ImageConvertTest, TokenThenConversionWithIt) {
  Json::Value reply = Parse(Convert());
  EXPECT_EQ(0, reply["code"].asInt());
  EXPECT_EQ("SU1H", reply["data"].asString());
  std::vector<fakeserver::RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("/auth/token", requests[0].target);
  EXPECT_EQ("{\"appid\":\"app\",\"appkey\":\"key\"}", requests[0].body);
  EXPECT_EQ("/stamp/convert?accessToken=TOK", requests[1].target);
  // Width and height are given as texts, "40" and "30", but are sent as numbers; userType stays a
  // text.
  EXPECT_EQ(
      "{\"height\":30,\"imageBase64\":\"SU1H\",\"imageType\":\"png\",\"userId\":\"u1\",\"userType\":\"1\",\"width\":40}",
      requests[1].body);
  EXPECT_TRUE(CallNames().empty());  // no toolkit
}

// A refused token request does not stop the conversion: it goes out with an empty token, and the
// result depends on the stamp reply alone. A width that is no number, here "abc", is sent as 0.
TEST_F(ImageConvertTest, ATokenRefusalStillConvertsWithoutToken) {
  Script("{\"status\":\"1\",\"message\":\"denied\"}", stampReply_);
  EXPECT_EQ(0, Parse(Convert("0", "abc"))["code"].asInt());
  std::vector<fakeserver::RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("/stamp/convert?accessToken=", requests[1].target);
  EXPECT_NE(std::string::npos, requests[1].body.find("\"width\":0"));
}

TEST_F(ImageConvertTest, ChecksAndFailures) {
  signcom::PexoWrap& wrap = Wrap();
  ExpectAnswers({{wrap.custom_imageConvert("", "a", "k", "", "0", "png", "x", "1", "1"), 1, "印章服务器地址不能为空"},
                 {wrap.custom_imageConvert(url_, "", "k", "", "0", "png", "x", "1", "1"), 2, "应用编号不能为空"},
                 {wrap.custom_imageConvert(url_, "a", "", "", "0", "png", "x", "1", "1"), 2, "应用密钥不能为空"},
                 {wrap.custom_imageConvert(url_, "a", "k", "", "2", "png", "x", "1", "1"), 3,
                  "当前用户类型的用户编号不能为空"}});
  // Missing arguments are answered before any connection is made.
  EXPECT_EQ(0u, server_.RequestCount());
  struct Case {
    std::string token;
    std::string stamp;
    int code;
    const char* msg;
  };
  // Script overwrites tokenReply_ in the loop below, so the good reply is copied first.
  const std::string goodToken = tokenReply_;
  // Nested deeper than the JSON reader goes.
  const std::string deep = "{\"status\":\"0\",\"data\":" + std::string(1100, '[') + std::string(1100, ']') + "}";
  // Codes 4 and 5 stand for an empty and an unreadable token reply, 6 and 7 for the same in the
  // stamp reply. Another numeric status becomes the code itself, so "12" gives 12 with the
  // service's message, cut at its first zero byte. Status "0" counts as success even without data,
  // and the message is then the fixed success text, not the service's "ok".
  const std::vector<Case> cases = {
      {deep, stampReply_, 5, "解析token失败"},
      {goodToken, deep, 7, "解析印章图片失败"},
      {goodToken, "{\"status\":\"3\",\"message\":\"bad\\u0000\\u0001\"}", 3, "bad"},
      {"", stampReply_, 4, "获取token失败"},
      {"<html>", stampReply_, 5, "解析token失败"},
      {goodToken, "", 6, "获取定制印章失败"},
      {goodToken, "not json", 7, "解析印章图片失败"},
      {goodToken, "{\"status\":\"12\",\"message\":\"图片过大\"}", 12, "图片过大"},
      {goodToken, "{\"status\":\"bad\",\"message\":\"x\"}", 7, "解析印章图片失败"},
      {goodToken, "{\"status\":\"0\",\"message\":\"ok\"}", 0, "操作成功"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token + " / " + c.stamp);
    Script(c.token, c.stamp);
    ExpectAnswers({{Convert(), c.code, c.msg}});
  }
}

}  // namespace
}  // namespace toolkit_test
