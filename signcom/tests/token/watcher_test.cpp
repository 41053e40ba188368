// The device watcher against the fake SKF library: plug events, the pause after a wait without event,
// the stop at destruction, and certificate matches posted to a callback receiver on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "TokenFolder.h"
#include "platform/clock.h"
#include "signcom/http/HttpSettings.h"
#include "signcom/token/KeyManager.h"
#include "signcom/token/MatchList.h"
#include "testing/servers/CallbackReceiver.h"

namespace token_test {
namespace {

using skffake::Certs;
using skffake::Container;
using skffake::Count;
using skffake::Devices;
using signcom::KeyManager;

// The host clock, recording every Sleep and sleeping a few real milliseconds instead.
class RecordingClock : public platform::Clock {
 public:
  explicit RecordingClock(std::shared_ptr<platform::Clock> host) : host_(std::move(host)) {}
  uint64_t TickMs() override { return host_->TickMs(); }
  void SleepMs(uint32_t ms) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      sleeps_.push_back(ms);
    }
    host_->SleepMs(5);
  }
  int64_t UtcMs() override { return host_->UtcMs(); }
  int32_t LocalOffsetSeconds(int64_t utcSeconds) override { return host_->LocalOffsetSeconds(utcSeconds); }
  std::vector<uint32_t> Sleeps() {
    std::lock_guard<std::mutex> guard(lock_);
    return sleeps_;
  }

 private:
  std::shared_ptr<platform::Clock> host_;
  std::mutex lock_;
  std::vector<uint32_t> sleeps_;
};

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    skffake::Reset();
    signcom::StopMatchCert();
    folder_.LinkFake(kBrioDll);
    folder_.LinkFake(kOxbryDll);
    ASSERT_TRUE(receiver_.Start());
  }
  void TearDown() override { signcom::StopMatchCert(); }

  std::unique_ptr<KeyManager> Watching() {
    auto manager = std::make_unique<KeyManager>("RUNMOOR", kBrioDll, folder_.Dir(), [this] { ++inserts_; });
    EXPECT_TRUE(manager->Skf()->IsListening());
    EXPECT_TRUE(Eventually([] { return skffake::WaitCount() >= 1; }));
    return manager;
  }
  // The next event the manager reports, waiting for the watcher to store it.
  static int NextEvent(KeyManager& manager) {
    int event = 0;
    Eventually([&] { return (event = manager.GetKeyListen()) != 0; });
    return event;
  }
  // Pushes event and waits until the watcher handled it and waits again.
  static void Plug(uint32_t event) {
    int waits = skffake::WaitCount();
    skffake::PushEvent("Dev1", event);
    EXPECT_TRUE(Eventually([&] { return skffake::WaitCount() > waits; }));
  }

  TokenFolder folder_;
  fakeserver::CallbackReceiver receiver_;
  std::atomic<int> inserts_{0};
};

TEST_F(WatcherTest, PlugEventsAreReportedOnceEach) {
  Devices().push_back(MakeDevice("Dev1", "SN1", {Container{"a", Certs().signSm2}}));
  auto manager = Watching();
  EXPECT_EQ(0, manager->GetKeyListen());
  skffake::PushEvent("Dev1", 1);
  EXPECT_EQ(1, NextEvent(*manager));
  EXPECT_EQ(0, manager->GetKeyListen());
  EXPECT_EQ(1, inserts_.load());
  skffake::PushEvent("Dev1", 2);
  EXPECT_EQ(2, NextEvent(*manager));
  EXPECT_EQ(0, manager->GetKeyListen());
  // Other values are kept as given; only an insertion re-initialises.
  skffake::PushEvent("Dev1", 7);
  EXPECT_EQ(7, NextEvent(*manager));
  EXPECT_EQ(1, inserts_.load());
}

TEST_F(WatcherTest, OnlyTarnOxbryHasNoWatcher) {
  KeyManager oxbry("TarnOxbry", kOxbryDll, folder_.Dir());
  EXPECT_FALSE(oxbry.Skf()->IsListening());
  KeyManager other("TarnOxbry2", kOxbryDll, folder_.Dir());
  EXPECT_TRUE(other.Skf()->IsListening());
}

TEST_F(WatcherTest, AWaitWithoutEventPausesOneSecondOnTheClock) {
  auto clock = std::make_shared<RecordingClock>(platform::CurrentClock());
  platform::SetClock(clock);
  {
    skffake::FailWaits(skffake::kSarFail);
    auto manager = Watching();
    ASSERT_TRUE(Eventually([] { return skffake::WaitCount() >= 5; }));
    skffake::FailWaits(0);
    // A successful return that brings no event pauses too.
    skffake::PushEvent("", 0);
    int waits = skffake::WaitCount();
    size_t sleeps = clock->Sleeps().size();
    ASSERT_TRUE(Eventually([&] { return clock->Sleeps().size() > sleeps && skffake::WaitCount() > waits; }));
  }
  platform::SetClock(nullptr);
  std::vector<uint32_t> sleeps = clock->Sleeps();
  ASSERT_GE(sleeps.size(), 5u);
  // One pause per wait without event: never two waits back to back.
  EXPECT_GE(sleeps.size() + 1, static_cast<size_t>(skffake::WaitCount()) - 1);
  for (uint32_t ms : sleeps) EXPECT_EQ(1000u, ms);
}

TEST_F(WatcherTest, DestructionCancelsTheWaitAndEndsTheWatcher) {
  auto manager = Watching();
  auto start = std::chrono::steady_clock::now();
  manager.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(KeyManager::kStopDeadlineMs));
  EXPECT_GE(Count("SKF_CancelWaitForDevEvent"), 1);
  // No watcher waits any more: an event stays queued.
  int waits = skffake::WaitCount();
  skffake::PushEvent("Dev1", 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(waits, skffake::WaitCount());
  EXPECT_EQ(0, inserts_.load());
}

TEST_F(WatcherTest, AWaitThatDoesNotEndKeepsItsManager) {
  Devices().push_back(MakeDevice("Dev1", "SN1", {Container{"t", Certs().signTarn}}));
  auto manager = Watching();
  skffake::IgnoreCancel(true);
  {
    // The stop gives up at its deadline (virtual time).
    platform::ScopedVirtualClock clock;
    manager.reset();
  }
  EXPECT_GE(Count("SKF_CancelWaitForDevEvent"), 2);
  // The wait returns later: the watcher handles the event with its kept manager, then ends.
  signcom::StartMatchCert("Tarn Holder", receiver_.Url());
  int waits = skffake::WaitCount();
  skffake::PushEvent("Dev1", 1);
  ASSERT_TRUE(receiver_.WaitForRequests(1, 5000));
  EXPECT_EQ(1, inserts_.load());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(waits, skffake::WaitCount());
}

TEST_F(WatcherTest, MatchesArePostedToTheCallback) {
  Devices().push_back(MakeDevice("Dev1", "SN1", {Container{"a", Certs().signSm2}, Container{"t", Certs().signTarn}}));
  auto manager = Watching();
  ASSERT_TRUE(signcom::StartMatchCert("Nobody,Tarn Holder", receiver_.Url()));
  EXPECT_TRUE(signcom::IsMatchListSet());
  Plug(1);
  ASSERT_TRUE(receiver_.WaitForRequests(1, 5000));
  Plug(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto requests = receiver_.Requests();
  ASSERT_EQ(2u, requests.size());
  for (const auto& request : requests) {
    EXPECT_EQ("POST", request.method);
    EXPECT_EQ("/callback", request.target);
    EXPECT_EQ("application/json", request.Header("Content-Type"));
    EXPECT_EQ(ReversedSubject(Certs().signTarn), request.body);
  }
  EXPECT_EQ(0, requests[0].body.find("CN=Tarn Holder"));

  // A name listed twice posts twice; after the stop nothing is posted.
  receiver_.Clear();
  signcom::StartMatchCert("Tarn Holder,Tarn Holder", receiver_.Url("/again"));
  Plug(1);
  ASSERT_TRUE(receiver_.WaitForRequests(2, 5000));
  signcom::StopMatchCert();
  EXPECT_FALSE(signcom::IsMatchListSet());
  receiver_.Clear();
  int exports = Count("SKF_ExportCertificate");
  Plug(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(0u, receiver_.Requests().size());
  EXPECT_EQ(exports, Count("SKF_ExportCertificate"));
}

TEST_F(WatcherTest, EveryWatcherPostsOnItsOwn) {
  Devices().push_back(MakeDevice("Dev1", "SN1", {Container{"t", {}, Certs().encTarn}}));
  signcom::StartMatchCert("Tarn Holder", receiver_.Url());
  auto first = Watching();
  auto second = std::make_unique<KeyManager>("RUNMOOR", kBrioDll, folder_.Dir());
  ASSERT_TRUE(Eventually([] { return skffake::WaitCount() >= 2; }));
  // The fake hands each event to one waiter; two events reach both watchers or one twice.
  skffake::PushEvent("Dev1", 2);
  skffake::PushEvent("Dev1", 2);
  ASSERT_TRUE(receiver_.WaitForRequests(2, 5000));
  for (const auto& body : receiver_.Bodies()) EXPECT_EQ(ReversedSubject(Certs().encTarn), body);
}

TEST_F(WatcherTest, HttpsCallbacksNeedATrustedReceiver) {
  Devices().push_back(MakeDevice("Dev1", "SN1", {Container{"t", Certs().signTarn}}));
  fakeserver::CallbackReceiver secure(true);
  ASSERT_TRUE(secure.Start());
  auto manager = Watching();
  signcom::StartMatchCert("Tarn Holder", secure.Url());
  // Signed by the fake servers' own certificate, unknown to the system store: nothing arrives.
  Plug(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(0u, secure.Requests().size());
  std::string caFile = folder_.Dir() + "ca.pem";
  ASSERT_TRUE(fakeserver::FakeSignServer::WriteCertificate(caFile));
  signcom::HttpSettings trusted;
  trusted.caPath = caFile;
  signcom::SetHttpSettings(trusted);
  Plug(2);
  EXPECT_TRUE(secure.WaitForRequests(1, 5000));
  signcom::SetHttpSettings(signcom::HttpSettings());
  ASSERT_EQ(1u, secure.Requests().size());
  EXPECT_TRUE(secure.Requests()[0].tls);
  EXPECT_EQ(ReversedSubject(Certs().signTarn), secure.Requests()[0].body);
}

TEST(MatchListTest, SplitsAtCommas) {
  struct Case {
    const char* names;
    std::vector<std::string> list;
  };
  const Case cases[] = {
      {"a,b", {"a", "b"}},
      {",a,,b,", {"", "a", "", "b"}},
      {"one", {"one"}},
  };
  for (const Case& k : cases) {
    signcom::StartMatchCert(k.names, "http://127.0.0.1:1/x");
    signcom::MatchState state = signcom::CopyMatchState();
    EXPECT_EQ(k.list, state.names) << k.names;
    EXPECT_EQ("http://127.0.0.1:1/x", state.url);
  }
  signcom::StopMatchCert();
  EXPECT_TRUE(signcom::CopyMatchState().names.empty());
  EXPECT_TRUE(signcom::CopyMatchState().url.empty());
}

}  // namespace
}  // namespace token_test
