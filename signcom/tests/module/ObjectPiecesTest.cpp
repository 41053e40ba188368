// The pieces of the signing object: BSTR arguments and numbers, the method guard that turns whatever a
// worker throws into a reply, and the token methods' walks over the managers (fake SKF library).
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <stdexcept>

#include "platform/codepage.h"
#include "platform/com_error.h"
#include "signcom/object/BstrArgs.h"
#include "signcom/object/MethodAnswer.h"
#include "signcom/object/TokenReplies.h"
#include "signcom/tests/helpers/JsonReply.h"
#include "signcom/tests/token/TokenFolder.h"
#include "signcom/token/MatchList.h"

namespace module_test {
namespace {

using signcom_test::GbkOf;
using signcom_test::ParseJson;

using signcom::KeyManager;
using signcom::KeyManagerMap;

// Calls the building blocks of the signing object directly, without loading the module: argument
// conversion, the MethodAnswer guard, and the token and match replies. The token tests link the
// fake SKF library under two driver names, build a manager map and compare each reply by code,
// data and message. The fake's devices and events and the match list are shared by the whole
// process, so the fixture clears them before a test. Bstr frees its text at the end of the scope,
// so a value handed on must not be freed again.
struct Bstr {
  explicit Bstr(const char16_t* text) : value(SysAllocString(text)) {}
  ~Bstr() { SysFreeString(value); }
  BSTR value;
};

// A reply's code, data and msg (msg given in UTF-8).
void ExpectReply(const std::string& json, int code, const std::string& data, const std::string& msgUtf8) {
  // The replies at this layer carry GBK text, so the expected message is converted before the
  // comparison.
  Json::Value reply = ParseJson(json);
  EXPECT_EQ(code, reply["code"].asInt()) << json;
  EXPECT_EQ(data, reply["data"].asString()) << json;
  EXPECT_EQ(GbkOf(msgUtf8), reply["msg"].asString()) << json;
}

TEST(BstrArgs, TextsAndNumbersAsTheMethodsReadThem) {
  EXPECT_EQ("", signcom::AnsiArg(nullptr));
  EXPECT_EQ(GbkOf("签名 a"), signcom::AnsiArg(Bstr(u"签名 a").value));
  // Reading skips leading white space, takes one sign and stops at the first character that is not
  // a digit: "12ab" gives 12 and "0x10" gives 0. Numbers out of range are clamped to the int
  // limits and do not wrap.
  const struct {
    const char16_t* text;  // null: a null BSTR
    int number;
  } numbers[] = {{u"8080", 8080},
                 {u"12ab", 12},
                 {u"", 0},
                 {nullptr, 0},
                 {u"  -7x", -7},
                 {u"+3", 3},
                 {u"port", 0},
                 {u"0x10", 0},
                 {u"99999999999", INT_MAX},
                 {u"-99999999999", INT_MIN},
                 {u"\t\n42", 42}};
  for (const auto& n : numbers) {
    Bstr text(n.text);
    EXPECT_EQ(n.number, signcom::NumberArg(n.text ? text.value : nullptr)) << (n.text ? "text" : "null");
  }
  // The text goes in as GBK and comes out as UTF-16. The caller owns the string and has to free
  // it.
  BSTR out = nullptr;
  signcom::AnswerAnsi(GbkOf("操作成功\"x\""), &out);
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(std::u16string(u"操作成功\"x\""), std::u16string(out, SysStringLen(out)));
  SysFreeString(out);
  // A null out pointer is accepted: the call just has to return.
  signcom::AnswerAnsi("x", nullptr);
}

TEST(MethodAnswer, WhateverTheWorkerThrowsBecomesTheComErrorReply) {
  // A COM error keeps its own HRESULT, bad_alloc becomes E_OUTOFMEMORY, and whatever else is
  // thrown becomes E_FAIL. The codes are cast because the JSON number is signed: 0x80070005
  // appears as -2147024891.
  const struct {
    const char* what;
    std::function<std::string()> worker;
    int code;
    const char* msg;
  } cases[] = {
      {"COM error", []() -> std::string { throw _com_error(E_ACCESSDENIED); }, static_cast<int>(E_ACCESSDENIED),
       "COM error 0x80070005"},
      {"no memory", []() -> std::string { throw std::bad_alloc(); }, static_cast<int>(E_OUTOFMEMORY),
       "COM error 0x8007000E"},
      {"standard exception", []() -> std::string { throw std::out_of_range("x"); }, static_cast<int>(E_FAIL),
       "COM error 0x80004005"},
      {"anything", []() -> std::string { throw 7; }, static_cast<int>(E_FAIL), "COM error 0x80004005"},
  };
  for (const auto& c : cases) {
    BSTR out = nullptr;
    // The HRESULT stays S_OK although the worker threw. A caller learns of the failure from the
    // code in the reply.
    EXPECT_EQ(S_OK, signcom::MethodAnswer(&out, c.worker)) << c.what;
    ASSERT_NE(nullptr, out) << c.what;
    // The messages here are plain ASCII, which has the same bytes in UTF-8 and GBK, so ExpectReply
    // can be used on a UTF-8 text.
    std::string json = platform::WideToMultiByte(CP_UTF8, std::u16string(out, SysStringLen(out)));
    ExpectReply(json, c.code, "", c.msg);
    SysFreeString(out);
  }
  BSTR out = nullptr;
  // Without an exception the worker's text passes through as it is, and no JSON is put around it.
  EXPECT_EQ(S_OK, signcom::MethodAnswer(&out, [] { return std::string("plain"); }));
  EXPECT_EQ(std::u16string(u"plain"), std::u16string(out));
  SysFreeString(out);
}

class TokenRepliesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake's state and the match list outlive a test, so leftovers of an earlier one are
    // cleared before the managers start.
    skffake::Reset();
    signcom::StopMatchCert();
    folder_.LinkFake(token_test::kOxbryDll);
    folder_.LinkFake(token_test::kBrioDll);
  }
  void TearDown() override { signcom::StopMatchCert(); }
  // The object's two managers; a name in missing gets an entry without a manager.
  KeyManagerMap Managers(const std::vector<std::string>& missing = {}) {
    // Builds the map as the object would hold it. A missing driver keeps its entry with a null
    // manager, which the replies must tell apart from a manager that finds no token.
    KeyManagerMap managers;
    const std::pair<const char*, const char*> rows[] = {{"TarnOxbry", token_test::kOxbryDll},
                                                        {"RUNMOOR", token_test::kBrioDll}};
    for (const auto& row : rows) {
      bool without = std::find(missing.begin(), missing.end(), row.first) != missing.end();
      managers[row.first] =
          without ? nullptr : std::make_unique<KeyManager>(row.first, row.second, folder_.Dir(), [] {});
    }
    return managers;
  }

  // The managers are locals of the test bodies, so they are destroyed before this folder.
  token_test::TokenFolder folder_;
};

TEST_F(TokenRepliesTest, CaSupportAndSerialNumberTakeTheFirstAnswer) {
  // Both managers exist here but no device is plugged in, so the serial number fails with -8 and
  // not with the -9 of a missing driver.
  KeyManagerMap none = Managers();
  ExpectReply(signcom::CaSupportReply(none), 0, "no", "操作成功");
  ExpectReply(signcom::KeySerialNumberReply(none), -8, "", "未成功获取序列号");
  // The device is added after the managers were made, so the reply has to ask for devices at the
  // time of the call.
  skffake::Devices().push_back(token_test::MakeDevice("Dev1", "SN1", {}));
  ExpectReply(signcom::KeySerialNumberReply(none), 0, "SN1", "操作成功");

  // "RUNMOOR" comes first: without its manager the walk ends there.
  KeyManagerMap noRunmoor = Managers({"RUNMOOR"});
  ExpectReply(signcom::CaSupportReply(noRunmoor), -9, "", "未成功加载key驱动");
  ExpectReply(signcom::KeySerialNumberReply(noRunmoor), -9, "", "未成功加载key驱动");
  // RUNMOOR answers first, so the walk ends before it reaches the missing manager.
  KeyManagerMap noOxbry = Managers({"TarnOxbry"});
  ExpectReply(signcom::KeySerialNumberReply(noOxbry), 0, "SN1", "操作成功");
}

TEST_F(TokenRepliesTest, KeyListenReportsTheFirstEventOnceAndGoesOnPastMissingManagers) {
  KeyManagerMap managers = Managers();
  // Waits until a watcher is waiting inside the fake, so that the event below has a receiver.
  ASSERT_TRUE(token_test::Eventually([] { return skffake::WaitCount() >= 1; }));
  ExpectReply(signcom::KeyListenReply(managers), 0, "0", "操作成功");
  skffake::PushEvent("Dev1", 1);
  std::string reply;
  // The event arrives on another thread, hence the polling. Reading an event uses it up, so the
  // reply that saw it is kept for the check below, and a further call gives "0" again.
  ASSERT_TRUE(token_test::Eventually([&] {
    reply = signcom::KeyListenReply(managers);
    return ParseJson(reply)["data"].asString() != "0";
  }));
  ExpectReply(reply, 0, "1", "操作成功");
  ExpectReply(signcom::KeyListenReply(managers), 0, "0", "操作成功");
  // An event of kind 7 is reported as empty data, which still differs from the "0" for no event
  // and so ends the wait.
  skffake::PushEvent("Dev1", 7);
  ASSERT_TRUE(token_test::Eventually([&] {
    reply = signcom::KeyListenReply(managers);
    return ParseJson(reply)["data"].asString() != "0";
  }));
  ExpectReply(reply, 0, "", "操作成功");

  // Unlike the serial number walk, this one goes on past the gap: the code is -9, but the "0"
  // comes from the manager that is left. With neither manager the data stays empty.
  KeyManagerMap noRunmoor = Managers({"RUNMOOR"});
  ExpectReply(signcom::KeyListenReply(noRunmoor), -9, "0", "未成功加载key驱动");
  KeyManagerMap neither = Managers({"RUNMOOR", "TarnOxbry"});
  ExpectReply(signcom::KeyListenReply(neither), -9, "", "未成功加载key驱动");
}

TEST_F(TokenRepliesTest, StartMatchCertChecksHostThenSubjectAndAlwaysAnswersOne) {
  // The address is checked before the subject, so two empty arguments give -2 and not -1. The data
  // is "1" even for a refused call.
  const struct {
    const char* cn;
    const char* host;
    int code;
    const char* msg;
  } cases[] = {
      {"", "", -2, "匹配回调地址不能为空"},
      {"CN=a", "", -2, "匹配回调地址不能为空"},
      {"", "http://127.0.0.1:1/cb", -1, "证书主题不能为空"},
  };
  for (const auto& c : cases) {
    ExpectReply(signcom::StartMatchReply(c.cn, c.host), c.code, "1", c.msg);
    EXPECT_FALSE(signcom::IsMatchListSet()) << c.cn << " " << c.host;
  }
  ExpectReply(signcom::StartMatchReply("a,b", "http://127.0.0.1:1/cb"), 0, "1", "操作成功");
  // The subject text is split at the comma, so "a,b" gives two names to match.
  signcom::MatchState state = signcom::CopyMatchState();
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), state.names);
  EXPECT_EQ("http://127.0.0.1:1/cb", state.url);
  ExpectReply(signcom::StartMatchReply("", ""), -2, "1", "匹配回调地址不能为空");
  EXPECT_TRUE(signcom::IsMatchListSet()) << "a refused call keeps the list";
  ExpectReply(signcom::StopMatchReply(), 0, "1", "操作成功");
  EXPECT_FALSE(signcom::IsMatchListSet());
}

}  // namespace
}  // namespace module_test
