// Remote operations through the client library: the real library against the fake signing server and
// its crypto responder (checked with the openssl command line), and a scripted library for the
// answers the server does not give.
#include <gtest/gtest.h>
#include <json/writer.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "signcom/tests/toolkit/ToolkitWorld.h"
#include "signcom/toolkit/PexoWrap.h"
#include "testing/servers/CryptoResponder.h"
#include "testing/servers/FakeSignServer.h"

namespace toolkit_test {
namespace {

// Returns the raw status of std::system, so callers compare it with 0 alone; on Linux an exit code
// of 1 comes back as 256. The redirection is appended to the text, so in a command list it would
// silence just the last command.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A private root with a module folder and the responder's identities, made once.
struct RemoteWorld {
  // Kept without a trailing slash, which Path adds, while moduleDir ends in one because file names
  // are appended to it directly.
  std::string root;
  std::string moduleDir;
  fakeserver::CryptoResponder crypto;
};

// The static initialiser runs the setup once per process and the tests share its result. The
// object is never deleted, so references to it stay valid until the process ends; the folder is
// removed by the exit handler. Setup failures use ADD_FAILURE because the fatal ASSERT macros need
// a function that returns void.
RemoteWorld& TheWorld() {
  static RemoteWorld* world = [] {
    auto* w = new RemoteWorld;
    // A writable array, since mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/remote_test_XXXXXX";
    if (!mkdtemp(folder)) ADD_FAILURE() << "mkdtemp";
    w->root = folder;
    // atexit takes a plain function pointer, so the lambda can't capture; a static is reachable
    // without that. It is constructed before the handler is registered, so the handler runs before
    // the string is destroyed.
    static std::string root = w->root;
    std::atexit([] { std::filesystem::remove_all(root); });
    // SetUp calls TheWorld before it builds the wrap and loads the client library, so both start
    // with the variable set.
    setenv("TOKENSUITE_ROOT", w->root.c_str(), 1);
    std::filesystem::create_directories(w->root + "/Windows/System32");
    w->moduleDir = w->root + "/module/";
    std::filesystem::create_directories(w->moduleDir);
    std::filesystem::create_directories(w->root + "/pki");
    if (!w->crypto.Start(w->root + "/pki")) ADD_FAILURE() << "crypto responder";
    WriteAll(w->moduleDir + "keydefault.conf", "<Pexa DigestALG=\"SHA256\">\n");
    return w;
  }();
  return *world;
}

// The real client library on the fake signing server; ServerInfo.ini names a server that is not there,
// so only the page's server answers.
class RemoteTest : public ::testing::Test {
 protected:
  // The ini file is in place before the wrap is built on its folder. The responder may hold a
  // reference to the world because that outlives each server_. A fatal failure here keeps the test
  // body from running.
  void SetUp() override {
    RemoteWorld& world = TheWorld();
    server_.SetResponder([&world](const fakeserver::RecordedRequest& r, fakeserver::ScriptedReply* reply) {
      return world.crypto.Answer(r, reply);
    });
    ASSERT_TRUE(server_.Start());
    WriteAll(world.moduleDir + "ServerInfo.ini",
             "[ServerInfo]\r\nhost=127.0.0.1\r\nport=1\r\nuri=/signserver\r\ntimeout=5\r\nretrytimes=0\r\n"
             "IsUsedNewTCP=0\r\n");
    wrap_ = std::make_unique<signcom::PexoWrap>(world.moduleDir);
    signcom::ClientLibrary client = signcom::LoadClientLibrary(QIVO_API_LIBRARY);
    ASSERT_TRUE(client.RemoteBound());
    wrap_->SetClientLibrary(client);
  }
  std::string Path(const std::string& name) const { return TheWorld().root + "/" + name; }
  // Answers "0" when openssl accepts the token for these exact bytes. The library's answer is a
  // bare token, not a full time-stamp response, hence -token_in. The CA is the trust anchor and
  // the TSA certificate is supplied just to complete the chain. Both files are overwritten by the
  // next call.
  std::string VerifyToken(const std::string& data, const std::string& tokenBase64) {
    WriteAll(Path("ts.data"), data);
    WriteAll(Path("ts.tok"), Unbase64(tokenBase64));
    const auto& crypto = TheWorld().crypto;
    return std::to_string(Shell("openssl ts -verify -data " + Path("ts.data") + " -in " + Path("ts.tok") +
                                " -token_in -CAfile " + crypto.CertPath(fakeserver::CryptoResponder::Ca) +
                                " -untrusted " + crypto.CertPath(fakeserver::CryptoResponder::Tsa)));
  }

  fakeserver::FakeSignServer server_;
  std::unique_ptr<signcom::PexoWrap> wrap_;
};

TEST_F(RemoteTest, TimeStampsVerifyWithOpensslAndTheServer) {
  // The explicit length keeps the zero byte and what follows: 7 + 1 + 4 = 12. Stamping the text
  // only up to the zero would make openssl reject the token.
  const std::string data = std::string("stamped\0text", 12);
  Json::Value reply = Parse(wrap_->TsaSignEx("", 2, data, "127.0.0.1", server_.Port()));
  ASSERT_EQ(0, reply["code"].asInt()) << reply.toStyledString();
  EXPECT_EQ("0", VerifyToken(data, reply["data"].asString()));
  ASSERT_FALSE(server_.Requests().empty());
  EXPECT_EQ("applytsa", server_.Requests().back().Header("businesstype"));

  Json::Value verified = Parse(wrap_->remoteVerifyTsaSignEx(reply["data"].asString(), "127.0.0.1", server_.Port()));
  EXPECT_EQ(0, verified["code"].asInt()) << verified.toStyledString();
  // The data member is itself JSON text, so it takes a second parse.
  Json::Value fields = Parse(verified["data"].asString());
  EXPECT_TRUE(fields.isMember("TimeFormat")) << verified.toStyledString();
  EXPECT_EQ("verifytsa", server_.Requests().back().Header("businesstype"));
}

TEST_F(RemoteTest, TheKeptHandleStampsOnThePagesServer) {
  // Without a preceding InitServerConnect there is no kept handle, and the answer is -1 with no
  // text.
  Json::Value none = Parse(wrap_->testTsaSignEx("", 1, "x", "127.0.0.1", server_.Port()));
  EXPECT_EQ(-1, none["code"].asInt());
  EXPECT_EQ("", none["msg"].asString());
  ASSERT_EQ(0, Parse(wrap_->InitServerConnect("", 1))["code"].asInt());
  // Two stamps on one handle, each checked against its own data, show that the first request
  // doesn't use the connection up.
  for (const std::string data : {"first", "second"}) {
    Json::Value reply = Parse(wrap_->testTsaSignEx("", 2, data, "127.0.0.1", server_.Port()));
    ASSERT_EQ(0, reply["code"].asInt()) << reply.toStyledString();
    EXPECT_EQ("0", VerifyToken(data, reply["data"].asString()));
  }
  EXPECT_EQ(0, Parse(wrap_->FinalizeServerConnect())["code"].asInt());
}

// The real library leaves the length as it was for an empty token: no time stamp is answered.
TEST_F(RemoteTest, AnEmptyTimeStampIsNotEncodable) {
  // The responder is shared through TheWorld, so the switch is turned back below; otherwise later
  // tests in this process would get empty stamps too.
  TheWorld().crypto.SetEmptyTimeStamps(true);
  ASSERT_EQ(0, Parse(wrap_->InitServerConnect("", 1))["code"].asInt());
  // Both operations run, left to right, before the first answer is checked. The final count of 2
  // shows that both requests reached the server, so the failure comes from its answer and not from
  // the connection.
  for (const std::string& answer : {wrap_->TsaSignEx("", 2, "data", "127.0.0.1", server_.Port()),
                                    wrap_->testTsaSignEx("", 2, "data", "127.0.0.1", server_.Port())}) {
    Json::Value reply = Parse(answer);
    EXPECT_EQ(1, reply["code"].asInt()) << answer;
    EXPECT_EQ("base64 \xB1\xE0\xC2\xEB\xB4\xED\xCE\xF3", reply["msg"].asString());
    EXPECT_EQ("", reply["data"].asString());
  }
  TheWorld().crypto.SetEmptyTimeStamps(false);
  EXPECT_EQ(0, Parse(wrap_->FinalizeServerConnect())["code"].asInt());
  EXPECT_EQ(2u, server_.RequestCount());
}

TEST_F(RemoteTest, FailuresAnswerTheLibrarysCode) {
  Json::Value empty = Parse(wrap_->remoteVerifyTsaSignEx("", "127.0.0.1", server_.Port()));
  EXPECT_EQ(1, empty["code"].asInt());
  // Characters outside the base64 alphabet get a different code from an empty token. The next
  // input decodes properly but holds no token, so its exact code is left open.
  Json::Value broken = Parse(wrap_->remoteVerifyTsaSignEx("@@@", "127.0.0.1", server_.Port()));
  EXPECT_EQ(2, broken["code"].asInt());
  Json::Value rejected = Parse(wrap_->remoteVerifyTsaSignEx(Base64("not a token"), "127.0.0.1", server_.Port()));
  EXPECT_NE(0, rejected["code"].asInt());
  EXPECT_FALSE(rejected["msg"].asString().empty());
  // An invalid server for the page leaves the configured one, where nothing listens: every operation
  // answers a failure.
  server_.ClearRequests();
  // The calls above may have left requests on the server, so the record is cleared first. A count
  // of 0 afterwards proves that none of these operations fell back to the fake server.
  for (const std::string& answer :
       {wrap_->TsaSignEx("", 1, "x", "", -5), wrap_->remoteVerifyAttachedSign("AAAA", "", -5, "x"),
        wrap_->remoteVerifyAttachedSignEx("AAAA", "", -5, ""),
        wrap_->remoteDecryptEnvelopFile("a2V5", Path("none.in"), Path("none.out"), "", -5)}) {
    EXPECT_NE(0, Parse(answer)["code"].asInt()) << answer;
  }
  EXPECT_EQ(0u, server_.RequestCount());
}

TEST_F(RemoteTest, EnvelopeFilesDecryptToWhatOpensslEncrypted) {
  // These 16 characters are the bytes that the -K option below spells in hex: '0' is 30 and 'f' is
  // 66.
  const std::string key = "0123456789abcdef";
  // 13 + 1 + 7 = 21 bytes, with a zero inside. SM4 works in 16-byte blocks, so the cipher text is
  // 32 bytes, and the comparison below also shows that the 11 bytes of padding are gone.
  const std::string plain = std::string("envelope file\0content", 21);
  WriteAll(Path("plain.bin"), plain);
  ASSERT_EQ(0, Shell("openssl enc -sm4-cbc -K 30313233343536373839616263646566 -iv 00000000000000000000000000000000"
                     " -in " + Path("plain.bin") + " -out " + Path("cipher.bin")));
  Json::Value reply = Parse(
      wrap_->remoteDecryptEnvelopFile(Base64(key), Path("cipher.bin"), Path("out.bin"), "127.0.0.1", server_.Port()));
  ASSERT_EQ(0, reply["code"].asInt()) << reply.toStyledString();
  EXPECT_EQ(Path("out.bin"), reply["data"].asString());
  EXPECT_EQ(plain, ReadAll(Path("out.bin")));
}

}  // namespace
}  // namespace toolkit_test
