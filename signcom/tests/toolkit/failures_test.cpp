// The toolkit's failures: the initialising code and its one re-initialisation, failed HRESULTs, and
// callers on two threads.
#include <gtest/gtest.h>

#include <thread>

#include "ToolkitWorld.h"

namespace toolkit_test {
namespace {

// Plans failures in the fake with FailNext, for codes the toolkit reports, and FailHresult, for
// failed COM calls, then checks the reply, the calls made and whether the wrapper still works.
// Both kinds are run as tables whose rows name the failing step and the operation that meets it.
// ResetFake() starts each row, because planned failures and recorded calls would otherwise carry
// over. The last test plans delays instead, and reads from the common call list whether two
// threads kept their sequences apart.
constexpr int32_t kInitialising = static_cast<int32_t>(0xE000000D);

class FailureTest : public ToolkitTest {
 protected:
  static int Count(const Names& names, const std::string& name) {
    return static_cast<int>(std::count(names.begin(), names.end(), name));
  }
};

TEST_F(FailureTest, TheInitialisingCodeAtAnyStepReinitialisesOnce) {
  struct Case {
    const char* op;
    std::function<std::string()> call;
    Names calls;
  };
  signcom::PexoWrap& wrap = Wrap();
  // Each row lists the calls up to the failing step, then GetErrorMessage and the
  // re-initialisation. The operation is not tried again: after the SetCert row's Initialize there
  // is no second SetCert.
  const Case cases[] = {
      {"SetCertChooseType", [&] { return wrap.AttachSign("a", "", "123456"); },
       {"SetCertChooseType", "GetErrorMessage", "Initialize"}},
      {"SetCert", [&] { return wrap.AttachSign("a", "", "123456"); },
       {"SetCertChooseType", "SetCert", "GetErrorMessage", "Initialize"}},
      {"SetPinCode", [&] { return wrap.AttachSign("a", "", "123456"); },
       {"SetCertChooseType", "SetCert", "SetPinCode", "GetErrorMessage", "Initialize"}},
      {"GetErrorCode", [&] { return wrap.AttachSign("a", "", "123456"); },
       {"SetCertChooseType", "SetCert", "SetPinCode", "AttachSignStr", "GetErrorCode", "GetErrorMessage",
        "Initialize"}},
      {"SetCert2", [&] { return wrap.getCertInfo("SC", "", "", "", "", "", "1"); },
       {"Initialize", "SetCert2", "GetErrorMessage", "Initialize"}},
      {"VerifyAttachedSign", [&] { return wrap.VerifyAttachedSign("x", "y"); },
       {"Initialize", "VerifyAttachedSign", "GetErrorMessage", "Initialize"}},
      {"SetForcePinDialog", [&] { return wrap.ForcePinDialog(); },
       {"SetForcePinDialog", "GetErrorMessage", "Initialize"}},
      // From the initialisation itself: one re-initialisation, which meets the code again and stops.
      {"Initialize", [&] { return wrap.EncryptEnvelop("a", "", ""); },
       {"Initialize", "GetErrorMessage", "Initialize", "GetErrorMessage"}},
  };
  for (const Case& c : cases) {
    ResetFake();
    // Five planned failures are more than the two attempts allowed, so a wrapper that kept
    // retrying would record more than four calls. The std::string makes this a comparison of text,
    // not of pointers.
    FailNext(c.op, c.op == std::string("Initialize") ? 5 : 1, kInitialising, "busy");
    Json::Value reply = Parse(c.call());
    // 0xE000000D read as a signed 32-bit number: 3758096397 - 4294967296 = -536870899.
    EXPECT_EQ(-536870899, reply["code"].asInt()) << c.op;
    // The reply carries a fixed text for this code, not the "busy" that the toolkit gave.
    EXPECT_EQ(Gbk(kInitialisingUtf8), reply["msg"].asString()) << c.op;
    EXPECT_EQ(c.calls, CallNames()) << c.op;
  }
  // The last row used two of its five failures. Resetting drops the other three, or this
  // Initialize would fail.
  ResetFake();
  EXPECT_EQ(0, Parse(Wrap().Initialize())["code"].asInt());
}

TEST_F(FailureTest, AFailedHresultBecomesTheReplyAndReleasesTheLock) {
  struct Case {
    const char* op;
    int32_t hr;
    std::function<std::string()> call;
    const char* msg;
  };
  signcom::PexoWrap& wrap = Wrap();
  // In the GetErrorMessage row two things go wrong: the certificate is not found, and then
  // fetching its text fails. The later HRESULT wins and replaces the certificate's code.
  const Case cases[] = {
      {"AttachSignStr", static_cast<int32_t>(0x80004005), [&] { return wrap.AttachSign("a", "", ""); },
       "COM error 0x80004005"},
      {"Initialize", static_cast<int32_t>(0x8007000E), [&] { return wrap.Initialize(); }, "COM error 0x8007000E"},
      {"GetErrorMessage", static_cast<int32_t>(0x80020009), [&] { return wrap.EncryptEnvelop("x", "CN=none", ""); },
       "COM error 0x80020009"},
      {"GetCertLists", static_cast<int32_t>(0x80004001), [&] { return wrap.getCertListEx(1, "", "0"); },
       "COM error 0x80004001"},
  };
  for (const Case& c : cases) {
    ResetFake();
    FailHresult(c.op, 1, c.hr);
    Json::Value reply = Parse(c.call());
    EXPECT_EQ(c.hr, reply["code"].asInt()) << c.op;
    EXPECT_EQ(c.msg, reply["msg"].asString());
    // The failure was planned for one call and is used up, so this follow-up can succeed if the
    // wrapper is free again.
    EXPECT_EQ(0, Parse(wrap.getCertList(1))["code"].asInt()) << "the lock stays held after " << c.op;
  }
  // The initialising code's re-initialisation may fail too; the reply keeps the code.
  ResetFake();
  // SetCert reports the initialising code, then the Initialize that answers it fails with
  // 0x80004005. The first code must stay in the reply.
  FailNext("SetCert", 1, kInitialising, "busy");
  FailHresult("Initialize", 1, static_cast<int32_t>(0x80004005));
  Json::Value reply = Parse(wrap.AttachSign("a", "", ""));
  EXPECT_EQ(-536870899, reply["code"].asInt());
}

TEST_F(FailureTest, TwoThreadsNeverInterleaveToolkitSequences) {
  // Slow steps in the middle of both sequences give the other thread time to break in if the lock
  // did not cover the whole sequence.
  Delay("SetCert", 20);
  Delay("SetCert2", 20);
  Delay("Initialize", 10);
  std::string first;
  std::string second;
  std::thread a([&] {
    // Each thread writes its own string, read after the joins, so the strings need no lock. The
    // last of the three replies is the one kept.
    for (int i = 0; i < 3; ++i) first = Wrap().AttachSign("from a", "", "123456");
  });
  std::thread b([&] {
    for (int i = 0; i < 3; ++i) second = Wrap().getCertInfo("SC", "", "", "", "", "1", "1");
  });
  a.join();
  b.join();
  EXPECT_EQ(0, Parse(first)["code"].asInt());
  EXPECT_EQ(0, Parse(second)["code"].asInt());
  // Proves that no two toolkit calls overlapped, but calls of two sequences could still alternate
  // one by one; the walk below rules that out.
  EXPECT_EQ(1, MaxInFlight());
  // Each sequence starts where the one before ended.
  const Names sign = {"SetCertChooseType", "SetCert", "SetPinCode", "AttachSignStr", "GetErrorCode"};
  Names names = CallNames();
  size_t at = 0;
  int signs = 0;
  int infos = 0;
  while (at < names.size()) {
    // The size check comes before the iterators are formed, so a short rest of the list is not
    // read past its end.
    if (names[at] == "SetCertChooseType" && at + sign.size() <= names.size() &&
        Names(names.begin() + static_cast<long>(at), names.begin() + static_cast<long>(at + sign.size())) == sign) {
      at += sign.size();
      ++signs;
      continue;
    }
    ASSERT_EQ("Initialize", names[at]) << at;
    ASSERT_EQ("SetCertChooseType", names[at + 1]);
    ASSERT_EQ("SetCert2", names[at + 2]);
    // The number of GetCertInfo calls is left open. With two of them a sequence moves the index by
    // 3 + 2 + 1 = 6.
    for (at += 3; at < names.size() && names[at] == "GetCertInfo";) ++at;
    ASSERT_EQ("GetErrorCode", names[at++]);
    ++infos;
  }
  // The walk has to account for every recorded name, so three whole sequences of each kind mean
  // that none was split.
  EXPECT_EQ(3, signs);
  EXPECT_EQ(3, infos);
}

}  // namespace
}  // namespace toolkit_test
