// Seal pictures through the fake toolkit and the fake seal service on loopback: the service checks
// the signed header with the openssl command line and answers scripted replies.
#include <gtest/gtest.h>
#include <json/value.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "signcom/cipher/SealServiceKeys.h"
#include "signcom/config/ConfigKeyInfoMgr.h"
#include "signcom/seal/SealPictureRequest.h"
#include "signcom/http/HttpSettings.h"
#include "signcom/tests/helpers/Command.h"
#include "signcom/tests/helpers/LogCapture.h"
#include "signcom/tests/toolkit/ToolkitWorld.h"
#include "testing/servers/FakeSealService.h"
#include "testing/servers/FakeSignServer.h"

namespace toolkit_test {
namespace {

using fakeserver::FakeSealService;

// The scripted reply for one seal, in UTF-8 and with its measures as texts; ExpectedAnswer is what
// the wrapper must make of it.
const char kSeal[] =
    "{\"code\":200,\"msg\":\"成功\",\"data\":[{\"sealBase64\":\"QUJD\",\"size\":\"12\",\"width\":\"40\","
    "\"height\":\"41\",\"sealName\":\"合同章\"}]}";

// Reads the client's keys at the time of the call, so a service built afterwards agrees with the
// client. When the keys may have changed, the service has to be built anew.
FakeSealService::Keys ServiceKeys() {
  signcom::SealServiceKeys keys = signcom::CurrentSealServiceKeys();
  return {keys.aesKey, keys.aesIv, keys.requestKey, keys.serialNum};
}

// The server carries the HTTP traffic and service_ decides what to answer and records what it saw.
// Tests steer the outcome through service_, and the plain and the TLS server both feed the same
// one.
class SealPictureTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    // The service must exist before the server starts, because the responder uses it for each
    // request.
    service_ = std::make_unique<FakeSealService>(ServiceKeys(), Token("ca.pem"), World().root);
    service_->SetReply(kSeal);
    Answer(server_);
    ASSERT_TRUE(server_.Start());
    url_ = "http://127.0.0.1:" + server_.PortText();
  }
  // The lambda holds the fixture, not the service, and looks up service_ on each request. A test
  // can therefore replace service_ between calls without restarting the server.
  void Answer(fakeserver::FakeSignServer& server) {
    server.SetResponder([this](const fakeserver::RecordedRequest& request, fakeserver::ScriptedReply* reply) {
      return service_->Answer(request, reply);
    });
  }
  // The service over TLS on loopback, under the fake server's own certificate; null when it did not start.
  std::unique_ptr<fakeserver::FakeSignServer> StartTlsService() {
    fakeserver::FakeSignServer::Options options;
    options.tls = true;
    auto tls = std::make_unique<fakeserver::FakeSignServer>(options);
    Answer(*tls);
    if (!tls->Start()) return nullptr;
    return tls;
  }
  // The one request the service saw, checked.
  FakeSealService::Seen OnlyRequest() {
    std::vector<FakeSealService::Seen> seen = service_->Requests();
    EXPECT_EQ(1u, seen.size());
    // An empty record keeps the test running after the failed count, as back() on an empty vector
    // is undefined.
    return seen.empty() ? FakeSealService::Seen() : seen.back();
  }

  std::unique_ptr<FakeSealService> service_;
  fakeserver::FakeSignServer server_;
  std::string url_;
};

// The service speaks UTF-8 while the wrapper answers in GBK, with members sorted by name at both
// levels.
std::string ExpectedAnswer() {
  return Gbk("{\"code\":200,\"data\":[{\"height\":\"41\",\"sealBase64\":\"QUJD\",\"sealName\":\"合同章\",\"size\":\"12\","
             "\"width\":\"40\"}],\"msg\":\"成功\"}");
}

// The variants differ in how they choose the certificate and whether they take a PIN, but each
// must send one valid signed request and give the same answer.
TEST_F(SealPictureTest, EveryVariantSignsTheHeaderAndAnswersTheSeals) {
  const std::string signer = Gbk("签名用户");
  // RFC2253 prints the subject in reverse order, and -esc_msb turns off escaping of non-ASCII
  // bytes, so the name comes out as plain UTF-8 that Gbk can convert.
  std::string line = signcom_test::CommandOutput("openssl x509 -noout -subject -nameopt RFC2253,-esc_msb -in " +
                                                 Token("sc_cert.pem"));
  // The prefix has 8 characters and the line break 1, hence size - 9: for "subject=CN=x" and a
  // line break, 13 characters, substr(8, 4) gives "CN=x".
  const std::string signerDN = Gbk(line.substr(8, line.size() - 9));  // "subject=" ... "\n"
  struct Case {
    const char* name;
    std::function<std::string()> call;
    Names calls;
  };
  // The expected toolkit calls, in order. SetPinCode appears only where a non-empty PIN is passed,
  // and SetCert2 takes the place of SetCert when a subject is given; an empty subject falls back
  // to SetCert.
  const std::vector<Case> cases = {
      {"getSealPicture", [&] { return Wrap().getSealPicture("CN", url_); },
       {"SetCertChooseType", "SetCert", "AttachSignStr", "GetErrorCode", "GetCertInfo"}},
      {"getSealPictureEx", [&] { return Wrap().getSealPictureEx("CN", url_, "123456"); },
       {"SetCertChooseType", "SetCert", "SetPinCode", "AttachSignStr", "GetErrorCode", "GetCertInfo"}},
      {"getSealPictureExNoInit", [&] { return Wrap().getSealPictureExNoInit("CN", url_, ""); },
       {"SetCertChooseType", "SetCert", "AttachSignStr", "GetErrorCode", "GetCertInfo"}},
      {"getSealPictureBySubject", [&] { return Wrap().getSealPictureBySubject(signerDN, "CN", url_, "123456"); },
       {"SetCertChooseType", "SetCert2", "SetPinCode", "AttachSignStr", "GetErrorCode", "GetCertInfo"}},
      {"getSealPictureBySubject without a subject",
       [&] { return Wrap().getSealPictureBySubject("", "CN", url_, "123456"); },
       {"SetCertChooseType", "SetCert", "SetPinCode", "AttachSignStr", "GetErrorCode", "GetCertInfo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls and requests left over from the previous variant would spoil the comparisons below,
    // which look at the whole lists.
    ResetFake();
    server_.ClearRequests();
    service_ = std::make_unique<FakeSealService>(ServiceKeys(), Token("ca.pem"), World().root);
    service_->SetReply(kSeal);
    EXPECT_EQ(ExpectedAnswer(), c.call());
    EXPECT_EQ(c.calls, CallNames());
    FakeSealService::Seen seen = OnlyRequest();
    EXPECT_TRUE(seen.valid) << seen.infoText;
    EXPECT_TRUE(seen.signatureValid);
    EXPECT_EQ("001", seen.defaultVar);
    // The caller passes just the item name CN; the value sent as infoStr is taken from the
    // signer's certificate.
    EXPECT_EQ("{\"infoStr\":\"" + signer + "\",\"sealsGetType\":\"2\"}", seen.bodyText);
    for (const std::vector<std::string>& call : Calls()) {
      if (call[0] == "SetCert") EXPECT_EQ((std::vector<std::string>{"SetCert", "SC", "", "", "", "", ""}), call);
      if (call[0] == "SetCertChooseType") EXPECT_EQ("1", call[1]);
      // The call record holds a mask instead of the PIN, so this confirms that the call was made,
      // not which PIN it carried.
      if (call[0] == "SetPinCode") EXPECT_EQ("***", call[1]);
      // The text given to the toolkit for signing must be exactly the header text the service
      // received, or its signature check would cover something else.
      if (call[0] == "AttachSignStr") EXPECT_EQ(seen.headerText, call[2]);
    }
  }
}

// A reply with code 200 yields the seal answer, another numeric code yields 5 with the service's
// message, an unreadable reply 4 and an empty body 3.
TEST_F(SealPictureTest, RepliesAndTheirAnswers) {
  struct Case {
    const char* reply;
    FakeSealService::Shape shape;
    int code;      // 200: the seal answer
    std::string expected;  // seal answer (UTF-8) or message (UTF-8)
  };
  using Shape = FakeSealService::Shape;
  // Nested deeper than the JSON reader goes.
  const std::string deep = "{\"code\":200,\"data\":" + std::string(1100, '[') + std::string(1100, ']') + "}";
  // Seal fields given as numbers come out as texts, so 1024 becomes "1024", and absent ones become
  // empty texts. An empty or missing data list is answered as null. The types of the outer fields
  // are strict: code as the text "200" or data as an object makes the reply unreadable. The row
  // with deep keeps a bare pointer, so that string must outlive the table.
  const std::vector<Case> cases = {
      {kSeal, Shape::LineBroken, 200, Utf8(ExpectedAnswer())},
      {"{\"code\":200,\"msg\":\"空\",\"data\":[]}", Shape::Encrypted, 200, "{\"code\":200,\"data\":null,\"msg\":\"空\"}"},
      {"{\"code\":200,\"msg\":\"无\"}", Shape::Encrypted, 200, "{\"code\":200,\"data\":null,\"msg\":\"无\"}"},
      {"{\"code\":200,\"msg\":\"ok\",\"data\":[{\"size\":1024,\"width\":40}]}", Shape::Encrypted, 200,
       "{\"code\":200,\"data\":[{\"height\":\"\",\"sealBase64\":\"\",\"sealName\":\"\",\"size\":\"1024\","
       "\"width\":\"40\"}],\"msg\":\"ok\"}"},
      {"{\"code\":3,\"msg\":\"印章不存在\"}", Shape::Encrypted, 5, "印章不存在"},
      {"not json", Shape::Encrypted, 4, "解析回包出错"},
      {"{\"code\":200,\"msg\":\"ok\",\"data\":{\"sealBase64\":\"x\"}}", Shape::Encrypted, 4, "解析回包出错"},
      {"{\"code\":\"200\",\"msg\":\"ok\",\"data\":[]}", Shape::Encrypted, 4, "解析回包出错"},
      // Zero and control bytes from the service stay escaped: the answer is whole JSON.
      {"{\"code\":200,\"msg\":\"bad\\u0001ctl\",\"data\":[{\"sealBase64\":\"A\\u0000B\",\"size\":\"\\u001f\"}]}",
       Shape::Encrypted, 200,
       "{\"code\":200,\"data\":[{\"height\":\"\",\"sealBase64\":\"A\\u0000B\",\"sealName\":\"\",\"size\":\"\\u001f\","
       "\"width\":\"\"}],\"msg\":\"bad\\u0001ctl\"}"},
      {deep.c_str(), Shape::Encrypted, 4, "解析回包出错"},
      {kSeal, Shape::EmptyBody, 3, "请求签章图片错误"},
      {kSeal, Shape::Plain, 4, "解析回包出错"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    service_->SetReply(c.reply, c.shape);
    std::string answer = Wrap().getSealPictureEx("CN", url_, "");
    if (c.code == 200) {
      // A seal answer is compared byte for byte, a failure by its code and message. The table is
      // in UTF-8, hence the conversion to GBK.
      EXPECT_EQ(Gbk(c.expected), answer);
    } else {
      Json::Value reply = Parse(answer);
      EXPECT_EQ(c.code, reply["code"].asInt());
      EXPECT_EQ(Gbk(c.expected), reply["msg"].asString());
    }
  }
}

// Each case stops at a different stage, and none of them may reach the service.
TEST_F(SealPictureTest, FailuresBeforeTheService) {
  // A toolkit failure while signing is passed on with its own code and message.
  FailNext("AttachSignStr", 1, 0x0A000003, "wrong PIN");
  Json::Value signing = Parse(Wrap().getSealPicture("CN", url_));
  EXPECT_EQ(0x0A000003, signing["code"].asInt());
  EXPECT_EQ("wrong PIN", signing["msg"].asString());
  FailNext("SetCert2", 1, 0x0A000002, "no such certificate");
  EXPECT_EQ(0x0A000002, Parse(Wrap().getSealPictureBySubject("CN=nobody", "CN", url_, ""))["code"].asInt());
  // The signer's subject has no OU item, which gives 2. Without a toolkit the initialising variant
  // answers 1 and the one without initialisation 10. The last case signs normally, but the
  // connection to port 1 is expected to fail, giving 3.
  ExpectAnswers({{Wrap().getSealPicture("OU", url_), 2, "获取证书主题标识符错误"},
                 {WrapWithoutToolkit().getSealPicture("CN", url_), 1, "控件初始化失败"},
                 {WrapWithoutToolkit().getSealPictureExNoInit("CN", url_, ""), 10, "pexo加载失败"},
                 {Wrap().getSealPicture("CN", "http://127.0.0.1:1"), 3, "请求签章图片错误"}});
  EXPECT_EQ(0u, service_->Requests().size());
}

// The variant without initialisation also waits for the toolkit lock.
TEST_F(SealPictureTest, NoInitVariantTakesTheToolkitLock) {
  // Slowing the signing call makes the two threads overlap inside the toolkit if either of them
  // skips the lock.
  Delay("AttachSignStr", 100);
  std::future<std::string> seal =
      std::async(std::launch::async, [&] { return Wrap().getSealPictureExNoInit("CN", url_, ""); });
  std::string signature = Wrap().AttachSignNoInit("text", "", "");
  EXPECT_EQ(ExpectedAnswer(), seal.get());
  EXPECT_EQ(0, Parse(signature)["code"].asInt());
  // At no time were two toolkit calls running together, although both threads were signing.
  EXPECT_EQ(1, MaxInFlight());
}

// The service refuses a client serial number it does not know.
TEST_F(SealPictureTest, TheServiceRefusesAnotherSerialNumber) {
  FakeSealService::Keys keys = ServiceKeys();
  // Just the service's copy of the keys is changed, so the client still signs correctly with its
  // own serial number. The signature check passes while the request as a whole is refused, and the
  // service's refusal message comes back under code 5.
  keys.serialNum = "20000101000000ZZZ";
  service_ = std::make_unique<FakeSealService>(keys, Token("ca.pem"), World().root);
  service_->SetReply(kSeal);
  Json::Value reply = Parse(Wrap().getSealPicture("CN", url_));
  EXPECT_EQ(5, reply["code"].asInt());
  EXPECT_EQ("request refused", reply["msg"].asString());
  ASSERT_EQ(1u, service_->Requests().size());
  EXPECT_TRUE(service_->Requests()[0].signatureValid);
  EXPECT_FALSE(service_->Requests()[0].valid);
}

// An unreadable reply is noted in the daily log.
TEST_F(SealPictureTest, AnUnreadableReplyGoesToTheDailyLog) {
  // The capture has to be in place before the call whose messages it collects.
  signcom_test::LogCapture log;
  service_->SetReply(kSeal, FakeSealService::Shape::Plain);
  EXPECT_EQ(4, Parse(Wrap().getSealPicture("CN", url_))["code"].asInt());
  bool logged = false;
  // rfind with position 0 matches only at the start, so it tests for the prefix; other messages
  // may be logged around it.
  for (const std::string& message : log.Messages()) logged = logged || message.rfind("parseJson err. ", 0) == 0;
  EXPECT_TRUE(logged);
}

// The service over HTTPS, its certificate trusted through keydefault.conf's CA setting.
TEST_F(SealPictureTest, OverHttpsWithTheTestCa) {
  std::unique_ptr<fakeserver::FakeSignServer> tls = StartTlsService();
  ASSERT_TRUE(tls);
  const std::string ca = World().root + "/seal_tls_ca.pem";
  // The server's own certificate is written out as the CA file, so the client can verify the
  // self-signed peer.
  ASSERT_TRUE(fakeserver::FakeSignServer::WriteCertificate(ca));
  signcom::HttpSettings saved = signcom::CurrentHttpSettings();
  signcom::HttpSettings trusted = saved;
  trusted.caPath = ca;
  trusted.verifyServerCert = true;
  signcom::SetHttpSettings(trusted);
  std::string answer = Wrap().getSealPicture("CN", "https://127.0.0.1:" + tls->PortText());
  // The settings are shared by the whole process. They are restored before the checks because a
  // failing ASSERT leaves the test at once and would pass the test CA on to later tests.
  signcom::SetHttpSettings(saved);
  EXPECT_EQ(ExpectedAnswer(), answer);
  ASSERT_EQ(1u, service_->Requests().size());
  EXPECT_TRUE(service_->Requests()[0].valid);
}

// keydefault.conf's VerifyServerCert with the service over HTTPS under a certificate no store trusts:
// "true" keeps the check and the service sees nothing; "false" lets the answer through.
TEST_F(SealPictureTest, SelfSignedHttpsIsRefusedUnlessKeydefaultConfTurnsTheCheckOff) {
  std::unique_ptr<fakeserver::FakeSignServer> tls = StartTlsService();
  ASSERT_TRUE(tls);
  const std::string folder = Path("verify_switch") + "/";
  std::filesystem::create_directories(folder);
  // Init changes settings that outlive this test, so the HTTP settings and the service keys are
  // both saved and put back at the end.
  const signcom::HttpSettings savedHttp = signcom::CurrentHttpSettings();
  const signcom::SealServiceKeys savedKeys = signcom::CurrentSealServiceKeys();
  struct Row {
    const char* value;
    bool accepted;
  } rows[] = {{"true", false}, {"false", true}};
  // The loop uses EXPECT throughout, so a failing row cannot skip the restoring after it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    WriteAll(folder + "keydefault.conf", std::string("<Http VerifyServerCert=\"") + row.value + "\">\r\n");
    EXPECT_TRUE(signcom::ConfigKeyInfoMgr().Init(folder));
    // Built after Init so that it shares the keys now in force, and new for each row so that its
    // request list starts empty.
    service_ = std::make_unique<FakeSealService>(ServiceKeys(), Token("ca.pem"), World().root);
    service_->SetReply(kSeal);
    std::string answer = Wrap().getSealPicture("CN", "https://127.0.0.1:" + tls->PortText());
    EXPECT_EQ(answer == ExpectedAnswer(), row.accepted) << Utf8(answer);
    // A refused certificate ends the connection during the handshake, before the request is sent,
    // so the service must have seen nothing.
    EXPECT_EQ(service_->Requests().size(), row.accepted ? 1u : 0u);
  }
  signcom::SetHttpSettings(savedHttp);
  signcom::SetSealServiceKeys(savedKeys);
}

// An item counts when its name is followed by an equals sign or a blank, and the value starts
// right after that one character. So "CN = Alice" gives "= Alice". In "C=CN, O=Org, CN=Alice" the
// first CN is a value followed by a comma and is passed over, giving Alice. A missing item and an
// empty value both give an empty text.
TEST(SubjectItemValue, FindsTheItemOrTheItemAndABlank) {
  struct Case {
    const char* dn;
    const char* item;
    const char* value;
  };
  for (const Case& c : std::vector<Case>{{"C=CN, O=Org, CN=Alice", "CN", "Alice"},
                                         {"C=CN, O=Org, CN=Alice", "O", "Org"},
                                         {"C=CN, O=Org, CN=Alice", "OU", ""},
                                         {"CN = Alice, O=Org", "CN", "= Alice"},
                                         {"CN=Alice", "CN", "Alice"},
                                         {"CN=", "CN", ""}})
    EXPECT_EQ(c.value, signcom::SubjectItemValue(c.dn, c.item)) << c.dn << " " << c.item;
}

}  // namespace
}  // namespace toolkit_test
