// Remote operations against a scripted client library: what each answers for the verified content,
// the certificate items and failures, and that every handle is finalised.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "signcom/tests/toolkit/ToolkitWorld.h"
#include "signcom/toolkit/PexoWrap.h"

namespace toolkit_test {
namespace {

// What the scripted library answers, and what it saw.
struct Script {
  // A call without an entry succeeds with 0.
  std::map<std::string, int> codes;  // call name -> result
  std::string content;               // verified content
  // An item without an entry makes the query fail with 3010.
  std::map<int, std::string> items;  // "VS" items
  bool stampLeavesLength = false;    // an empty time stamp leaves the length as it was
  // Names in call order. Certificate queries also carry the item number and the offered capacity;
  // error-text lookups are not recorded.
  std::vector<std::string> calls;
  // Handles opened and not yet finalised: a successful Init adds one, and Finalize of a non-null
  // handle takes one off.
  int live = 0;
};
// The scripted calls are free functions with no context argument of their own, so they share this
// global. SetUp resets it, or one test's codes and records would reach the next.
Script script;

// Records the call before looking up its code, so failed calls are counted as well.
int Result(const char* name) {
  script.calls.push_back(name);
  auto found = script.codes.find(name);
  return found == script.codes.end() ? 0 : found->second;
}

// On success the handle becomes a non-null pointer that the other functions never follow. On
// failure it is left as the caller had it, and nothing is counted as open.
int Init(signcom::ClientHandle* handle, const char*, int) {
  int code = Result("InitServerConnectEx");
  if (code == 0) {
    *handle = &script;
    ++script.live;
  }
  return code;
}
// Clears the caller's handle, so finalising the same variable twice can't lower the count twice.
// The null case is still recorded but answers -1.
int Finalize(signcom::ClientHandle* handle) {
  script.calls.push_back("FinalizeServerConnectEx");
  if (!*handle) return -1;
  *handle = nullptr;
  --script.live;
  return 0;
}
// Puts the code into the text, for example "error 3004", so a test can tell which failure a
// message was asked for. The length is read as the buffer's capacity and is not updated.
int Message(signcom::ClientHandle, int code, char* buffer, int* length) {
  std::snprintf(buffer, static_cast<size_t>(*length), "error %d", code);
  return 0;
}
int ConnectServer(signcom::ClientHandle, int) { return Result("SetConfigConnectServer"); }
int ConfigPath(signcom::ClientHandle, const char*) { return Result("SetConfigFilePath"); }
int ServerInfo(signcom::ClientHandle, const char*, int) { return Result("SetServerInfoEx"); }
// Never writes the output buffer, so the answer is an empty stamp in both modes. They differ in
// whether the length is set to 0 or still holds the capacity passed in.
int Apply(signcom::ClientHandle, const char*, int, const char*, char*, int* length, const char*, int) {
  if (!script.stampLeavesLength) *length = 0;
  return Result("ApplyTimeStampGEx");
}
// The length is the capacity on entry and the content's size on return. A scripted failure or a
// buffer that is too small leaves both the output and the length untouched.
int Verify(signcom::ClientHandle, const char*, const char*, int, char* out, int* length) {
  int code = Result("VerifyAttachSignGEx");
  if (code != 0) return code;
  if (static_cast<size_t>(*length) < script.content.size()) return 3106;
  std::memcpy(out, script.content.data(), script.content.size());
  *length = static_cast<int>(script.content.size());
  return 0;
}
int VerifyTsa(signcom::ClientHandle, const char*, int) { return Result("VerifyTimeStampGEx"); }
// The capacity is recorded before the lookup, because the length is overwritten afterwards. When
// the buffer is too small, nothing is copied but the full size is still reported with result 0, so
// a caller can't rely on the result alone.
int CertInfo(signcom::ClientHandle, const char*, int item, const char*, char* buffer, int* length) {
  script.calls.push_back("GetCertInfoEx " + std::to_string(item) + " " + std::to_string(*length));
  auto found = script.items.find(item);
  if (found == script.items.end()) return 3010;
  if (*length >= static_cast<int>(found->second.size()))
    std::memcpy(buffer, found->second.data(), found->second.size());
  *length = static_cast<int>(found->second.size());
  return 0;
}
int Decrypt(signcom::ClientHandle, const char*, const char*, const char*, int) {
  return Result("SymmDecryptOutKeyFileGEx");
}

// Puts the functions above into the table that PexoWrap calls through, in place of a loaded
// library.
signcom::ClientLibrary Scripted() {
  signcom::ClientLibrary calls;
  calls.InitServerConnectEx = &Init;
  calls.FinalizeServerConnectEx = &Finalize;
  calls.GetErrorMessageEx = &Message;
  calls.SetConfigConnectServer = &ConnectServer;
  calls.SetConfigFilePath = &ConfigPath;
  calls.SetServerInfoEx = &ServerInfo;
  calls.ApplyTimeStampGEx = &Apply;
  calls.VerifyAttachSignGEx = &Verify;
  calls.VerifyTimeStampGEx = &VerifyTsa;
  calls.GetCertInfoEx = &CertInfo;
  calls.SymmDecryptOutKeyFileGEx = &Decrypt;
  return calls;
}

// The GBK bytes of "原文错误".
const char kMismatch[] = "\xD4\xAD\xCE\xC4\xB4\xED\xCE\xF3";

class ScriptedRemoteTest : public ::testing::Test {
 protected:
  // Items 0, 1 and 2 come back in the answers as the certificate's DN, issuer and serial number.
  // The serial has 300 digits so that a cut at a shorter buffer would show.
  void SetUp() override {
    script = Script();
    script.items = {{0, "CN=Alice,O=Org"}, {1, "CN=Issuer"}, {2, std::string(300, '7')}};
    folder_ = std::filesystem::temp_directory_path().string() + "/";
    wrap_ = std::make_unique<signcom::PexoWrap>(folder_);
    wrap_->SetClientLibrary(Scripted());
  }
  // Runs before wrap_ is destroyed, so an operation has to close its handle itself; a release in
  // the wrap's destructor would come too late for this check.
  void TearDown() override { EXPECT_EQ(0, script.live) << "a handle was left open"; }

  std::string folder_;
  std::unique_ptr<signcom::PexoWrap> wrap_;
};

// An empty original is compared like any other and gives 50 here, whereas the Ex variant takes it
// as a request for the content. On a mismatch the data stays empty, so no signer name is answered.
TEST_F(ScriptedRemoteTest, AttachedSignaturesCompareTheWholeContent) {
  script.content = "content";
  struct Case {
    std::string orgData;
    int code;
    std::string data;
  };
  for (const Case& c : std::vector<Case>{{"content", 0, "CN=Alice,O=Org"}, {"other", 50, ""}, {"", 50, ""}}) {
    Json::Value reply = Parse(wrap_->remoteVerifyAttachedSign("AAAA", "127.0.0.1", 80, c.orgData));
    EXPECT_EQ(c.code, reply["code"].asInt()) << c.orgData;
    EXPECT_EQ(c.data, reply["data"].asString()) << c.orgData;
    if (c.code == 50) EXPECT_EQ(kMismatch, reply["msg"].asString());
  }
}

// The signed content is the text up to its first zero byte; the answers stay whole JSON.
TEST_F(ScriptedRemoteTest, ContentEndsAtItsFirstZeroByte) {
  // Seven bytes, of which "abc" counts. Comparing with "abcdef" below gives 50, which also rules
  // out dropping the zero byte and joining the two parts.
  script.content = std::string("abc\0def", 7);
  Json::Value plain = Parse(wrap_->remoteVerifyAttachedSign("AAAA", "127.0.0.1", 80, "abc"));
  EXPECT_EQ(0, plain["code"].asInt());
  EXPECT_EQ("CN=Alice,O=Org", plain["data"].asString());
  EXPECT_EQ(0, Parse(wrap_->remoteVerifyAttachedSignEx("AAAA", "127.0.0.1", 80, "abc"))["code"].asInt());
  EXPECT_EQ(50, Parse(wrap_->remoteVerifyAttachedSign("AAAA", "127.0.0.1", 80, "abcdef"))["code"].asInt());
  Json::Value ex = Parse(wrap_->remoteVerifyAttachedSignEx("AAAA", "127.0.0.1", 80, ""));
  ASSERT_EQ(0, ex["code"].asInt());
  EXPECT_EQ("abc", Parse(ex["data"].asString())["Original"].asString());
  // Control bytes in the content are escaped inside the data's JSON.
  script.content = "a\x01\x1f";
  std::string data = Parse(wrap_->remoteVerifyAttachedSignEx("AAAA", "127.0.0.1", 80, ""))["data"].asString();
  EXPECT_NE(std::string::npos, data.find("\"Original\":\"a\\u0001\\u001f\"")) << data;
  EXPECT_EQ("a\x01\x1f", Parse(data)["Original"].asString());
}

TEST_F(ScriptedRemoteTest, TheExVariantAnswersTheItemsInFull) {
  script.content = "content";
  Json::Value withOriginal = Parse(Parse(wrap_->remoteVerifyAttachedSignEx("AAAA", "h", 80, ""))["data"].asString());
  EXPECT_EQ("CN=Alice,O=Org", withOriginal["CertDN"].asString());
  EXPECT_EQ(std::string(300, '7'), withOriginal["CertSN"].asString());
  EXPECT_EQ("content", withOriginal["Original"].asString());
  // With a matching original the content is left out of the answer. Comparing the text itself, not
  // parsed fields, also fixes the order of the members and the absence of white space.
  std::string matching = Parse(wrap_->remoteVerifyAttachedSignEx("AAAA", "h", 80, "content"))["data"].asString();
  EXPECT_EQ("{\"CertDN\":\"CN=Alice,O=Org\",\"CertSN\":\"" + std::string(300, '7') + "\"}", matching);
  EXPECT_EQ(50, Parse(wrap_->remoteVerifyAttachedSignEx("AAAA", "h", 80, "other"))["code"].asInt());
  // Covers the item queries of all three calls above. Each record ends in the offered capacity, so
  // its last five characters must be a space and 4085.
  for (const std::string& call : script.calls)
    if (call.rfind("GetCertInfoEx", 0) == 0) EXPECT_EQ(" 4085", call.substr(call.size() - 5)) << call;
}

TEST_F(ScriptedRemoteTest, TimeStampItemsAndTheirTime) {
  struct Case {
    const char* item;
    const char* time;
  };
  // The first case ignores text after the time. In the second the later of two times wins and its
  // fraction is dropped: 20250101000000.12 becomes 2025-01-01 00:00:00. The third has a date with
  // dashes, which isn't recognised and gives an empty time, yet the operation still answers 0.
  for (const Case& c : std::vector<Case>{{"20240315103045.0Z tail", "2024-03-15 10:30:45"},
                                         {"x 20240315103045.0Z 20250101000000.12", "2025-01-01 00:00:00"},
                                         {"2024-03-15", ""}}) {
    // The time is taken from item 14; the other items keep their values from SetUp.
    script.items[14] = c.item;
    Json::Value reply = Parse(wrap_->remoteVerifyTsaSignEx("AAAA", "h", 80));
    ASSERT_EQ(0, reply["code"].asInt());
    EXPECT_EQ("{\"CertDN\":\"CN=Alice,O=Org\",\"CertIssuer\":\"CN=Issuer\",\"CertSerial\":\"" +
                  std::string(300, '7') + "\",\"TimeFormat\":\"" + c.time + "\"}",
              reply["data"].asString());
  }
  // A failed item query leaves the item empty.
  script.items.erase(1);
  EXPECT_EQ("", Parse(Parse(wrap_->remoteVerifyTsaSignEx("AAAA", "h", 80))["data"].asString())["CertIssuer"].asString());
}

TEST_F(ScriptedRemoteTest, EveryFailureAnswersItsCodeAndClosesTheHandle) {
  struct Case {
    const char* failing;
    int code;
  };
  using Operation = std::function<std::string()>;
  // Each key is the library call that carries the operation's request. Both attached-signature
  // variants use the same call, and map keys must be unique, so one key has a trailing space that
  // is stripped before the name is scripted.
  const std::map<std::string, Operation> operations = {
      {"ApplyTimeStampGEx", [&] { return wrap_->TsaSignEx("", 1, "x", "h", 80); }},
      {"VerifyAttachSignGEx", [&] { return wrap_->remoteVerifyAttachedSign("AAAA", "h", 80, "x"); }},
      {"VerifyAttachSignGEx ", [&] { return wrap_->remoteVerifyAttachedSignEx("AAAA", "h", 80, ""); }},
      {"VerifyTimeStampGEx", [&] { return wrap_->remoteVerifyTsaSignEx("AAAA", "h", 80); }},
      {"SymmDecryptOutKeyFileGEx", [&] { return wrap_->remoteDecryptEnvelopFile("a2V5", "in", "out", "h", 80); }}};
  // Raised before each use, so no two steps share a code and a stale answer can't pass. The map
  // runs in key order: ApplyTimeStampGEx gets 3001 to 3004, then SymmDecryptOutKeyFileGEx starts
  // at 3005.
  int code = 3000;
  // These go on after a failed SetServerInfoEx and answer their request's code.
  const std::set<std::string> goOn = {"VerifyAttachSignGEx", "VerifyAttachSignGEx ", "SymmDecryptOutKeyFileGEx"};
  for (const auto& [request, operation] : operations) {
    for (const char* failing : {"InitServerConnectEx", "SetConfigFilePath", "SetServerInfoEx", request.c_str()}) {
      std::string name = failing;
      if (name.back() == ' ') name.pop_back();
      // Assigning the whole map drops the previous step's failure, so the other calls succeed
      // again.
      script.codes = {{name, ++code}};
      // The request must fail too, or the operation would go past the failed setting and not
      // answer a failure. For the decryption the setting fails with 3007 and the request with
      // 3008, and 3008 is expected.
      if (name == "SetServerInfoEx" && goOn.count(request))
        script.codes[request.substr(0, request.find_last_not_of(' ') + 1)] = ++code;
      Json::Value reply = Parse(operation());
      EXPECT_EQ(code, reply["code"].asInt()) << request << " " << name;
      // No handle, no text when the connection itself fails.
      std::string text = name == "InitServerConnectEx" ? "" : "error " + std::to_string(code);
      EXPECT_EQ(text, reply["msg"].asString()) << request << " " << name;
      // Checked after each step as well as in TearDown, so a leak is reported with the operation
      // and the call that caused it.
      EXPECT_EQ(0, script.live) << request << " " << name;
    }
  }
  // A failed SetServerInfoEx stops the time-stamp operations before their request; the decryption
  // and the attached-signature checks go on and answer their request.
  script.codes = {{"SetServerInfoEx", 3003}};
  // Equal to the original passed below, so the attached checks can succeed. The records are
  // cleared so that the counts cover these five operations alone.
  script.content = "x";
  script.calls.clear();
  EXPECT_EQ("out", Parse(wrap_->remoteDecryptEnvelopFile("a2V5", "in", "out", "h", 80))["data"].asString());
  EXPECT_EQ(0, Parse(wrap_->remoteVerifyAttachedSign("AAAA", "h", 80, "x"))["code"].asInt());
  EXPECT_EQ(0, Parse(wrap_->remoteVerifyAttachedSignEx("AAAA", "h", 80, "x"))["code"].asInt());
  EXPECT_EQ(3003, Parse(wrap_->TsaSignEx("", 1, "x", "h", 80))["code"].asInt());
  EXPECT_EQ(3003, Parse(wrap_->remoteVerifyTsaSignEx("AAAA", "h", 80))["code"].asInt());
  // A multiset counts calls by name whatever their order. Two verifications are expected, one from
  // each attached variant; the time-stamp calls must not appear at all.
  const std::multiset<std::string> requests(script.calls.begin(), script.calls.end());
  EXPECT_EQ(1u, requests.count("SymmDecryptOutKeyFileGEx"));
  EXPECT_EQ(2u, requests.count("VerifyAttachSignGEx"));
  EXPECT_EQ(0u, requests.count("ApplyTimeStampGEx"));
  EXPECT_EQ(0u, requests.count("VerifyTimeStampGEx"));
  // An empty time stamp is answered as not encodable, whether the library sets the length to 0 or
  // leaves it at the capacity.
  script.codes.clear();
  // With true the length still holds the capacity although nothing was written, so the wrap can't
  // tell an empty stamp by a zero length alone.
  for (bool leavesLength : {false, true}) {
    script.stampLeavesLength = leavesLength;
    Json::Value empty = Parse(wrap_->TsaSignEx("", 1, "x", "h", 80));
    EXPECT_EQ(1, empty["code"].asInt()) << leavesLength;
    EXPECT_EQ("base64 \xB1\xE0\xC2\xEB\xB4\xED\xCE\xF3", empty["msg"].asString());
    EXPECT_EQ("", empty["data"].asString());
  }
  // Decryption answers the output path.
  EXPECT_EQ("out", Parse(wrap_->remoteDecryptEnvelopFile("a2V5", "in", "out", "h", 80))["data"].asString());
}

// An empty function table stands for a library that didn't load. The operation answers -1 with a
// text of its own, since there is no library to ask for one.
TEST(RemoteWithoutLibrary, AnswersNotLoaded) {
  signcom::PexoWrap wrap(std::filesystem::temp_directory_path().string() + "/");
  wrap.SetClientLibrary(signcom::ClientLibrary());
  Json::Value reply = Parse(wrap.TsaSignEx("", 1, "x", "h", 80));
  EXPECT_EQ(-1, reply["code"].asInt());
  EXPECT_EQ("QivoClientAPI.dll not loaded", reply["msg"].asString());
}

}  // namespace
}  // namespace toolkit_test
