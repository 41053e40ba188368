// The token managers over the suite's own SKF library, copied beside the module as velka_brio, with
// pcscd, vpcd and a simulated token carrying a certificate of the Tarnvale authority.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/window.h"
#include "signcom/tests/token/TokenFolder.h"
#include "signcom/token/KeyManager.h"
#include "signcom/token/MatchList.h"
#include "testing/pcsc/SimTokenReader.h"
#include "testing/servers/CallbackReceiver.h"
#include "testing/skf_fake/FakeTokens.h"

namespace {

using token_test::Eventually;

class TokenEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.CopyLibrary(VELKA_BRIO_PCSC_PATH, token_test::kBrioDll);
    reader_.token(0).load_profile_text(skffake::TarnSimTokenProfile(folder_.Dir()));
    ASSERT_NO_THROW(reader_.start()) << reader_.pcscd().log_text();
    ASSERT_TRUE(reader_.insert(0));
    ASSERT_TRUE(receiver_.Start());
  }
  void TearDown() override { signcom::StopMatchCert(); }

  // The next event the manager reports.
  static int NextEvent(signcom::KeyManager& manager) {
    int event = 0;
    Eventually([&] { return (event = manager.GetKeyListen()) != 0; });
    return event;
  }

  token_test::TokenFolder folder_;
  pcsc_harness::SimTokenReader reader_;
  fakeserver::CallbackReceiver receiver_;
};

TEST_F(TokenEndToEnd, CaSupportSerialPlugEventsAndOneMatch) {
  std::atomic<int> inserts{0};
  signcom::KeyManager manager("RUNMOOR", token_test::kBrioDll, folder_.Dir(), [&] { ++inserts; });
  ASSERT_TRUE(manager.Skf()->IsLoaded());
  ASSERT_TRUE(manager.Skf()->IsListening());
  EXPECT_EQ("yes", manager.GetCASupport());
  EXPECT_EQ("VB0000000001", manager.GetKeySerialNumber());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // With the match list set, the removal lists devices; so does the CA check while the token is out.
  ASSERT_TRUE(signcom::StartMatchCert("Somebody Else,Tarn Holder", receiver_.Url()));
  ASSERT_TRUE(reader_.remove(0));
  EXPECT_EQ(2, NextEvent(manager));
  EXPECT_EQ(0, manager.GetKeyListen());
  EXPECT_EQ("no", manager.GetCASupport());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(reader_.insert(0));
  EXPECT_EQ(1, NextEvent(manager));
  EXPECT_EQ(1, inserts.load());
  ASSERT_TRUE(receiver_.WaitForRequests(1, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto requests = receiver_.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("application/json", requests[0].Header("Content-Type"));
  EXPECT_EQ(0u, requests[0].body.find("CN=Tarn Holder")) << requests[0].body;
}

// Each manager's watcher waits on a thread of its own, through a window the token library makes;
// the thread's queue, window and window class end with the manager.
TEST_F(TokenEndToEnd, ManagersMadeAndReleasedLeaveNoQueueClassOrWindow) {
  using namespace platform::window;
  auto make_and_release = [&] {
    signcom::KeyManager manager("RUNMOOR", token_test::kBrioDll, folder_.Dir(), [] {});
    ASSERT_TRUE(manager.Skf()->IsListening());
    EXPECT_TRUE(Eventually([] { return WindowCount() > 0; })) << "the watcher made no window";
  };
  // The platform's thread handle is signalled before the thread's own state ends.
  auto settled = [] { return Eventually([] { return QueueCount() == 0 && WindowCount() == 0; }); };
  // The first manager also takes over what a watcher of an earlier test left to the next one.
  make_and_release();
  ASSERT_TRUE(settled()) << QueueCount() << " queues and " << WindowCount() << " windows left";
  const size_t classes = ClassCount();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    make_and_release();
    ASSERT_TRUE(settled()) << QueueCount() << " queues and " << WindowCount() << " windows left";
  }
  EXPECT_EQ(ClassCount(), classes);
}

}  // namespace
