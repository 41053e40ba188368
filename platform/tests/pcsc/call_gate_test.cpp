// The gate in front of pcsclite: calls in flight are counted, Close refuses new ones, cancels the
// blocked waits until they end and waits for the calls in flight up to its bound, a fork waits for
// the calls in flight that are not waits (for a service wait only a moment), and a fork child of any
// kind forgets the calls of its parent's threads and, where they were inside at the fork, uses a
// library of its own.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/src/pcsc/call_gate.h"
#include "testing/wait/ChildMaker.h"
#include "testing/wait/InChild.h"
#include "testing/wait/WaitUntil.h"

namespace {

using platform::CallGate;
using namespace std::chrono_literals;

// Gates here are never freed: Close's thread may still run a moment after Close has returned.
CallGate& LastingGate() { return *new CallGate; }

// Whether Close has closed the gate: a call no longer gets in.
bool Refuses(CallGate& gate) {
  if (!gate.Enter()) return true;
  gate.Leave();
  return false;
}

// What the cancels reached, shared with the gate's thread, which may outlive a test.
struct Cancels {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<uintptr_t, int> counts;
  bool stuck = false;  // a cancel blocks until released, as in a service that answers nothing

  CallGate::Cancel Callback(const std::shared_ptr<Cancels>& self) {
    return [self](uintptr_t key) {
      std::unique_lock<std::mutex> lock(self->mutex);
      ++self->counts[key];
      self->changed.notify_all();
      self->changed.wait(lock, [&] { return !self->stuck; });
    };
  }
  bool WaitFor(uintptr_t key, int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, testwait::kDeadline, [&] { return counts[key] >= count; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    stuck = false;
    changed.notify_all();
  }
};

// A call that stays inside until released.
class HeldCall {
 public:
  HeldCall(CallGate& gate, uintptr_t waitKey = 0) : gate_(gate) {
    if (!gate_.Enter()) return;
    entered_ = true;
    if (waitKey) gate_.BeginWait(waitKey);
    key_ = waitKey;
  }
  ~HeldCall() { Leave(); }
  bool entered() const { return entered_; }
  void Leave() {
    if (!entered_) return;
    entered_ = false;
    if (key_) gate_.EndWait(key_);
    gate_.Leave();
  }

 private:
  CallGate& gate_;
  bool entered_ = false;
  uintptr_t key_ = 0;
};

TEST(CallGate, CloseWaitsForTheCallsInFlightAndRefusesNewOnes) {
  CallGate& gate = LastingGate();
  HeldCall call(gate);
  ASSERT_TRUE(call.entered());
  auto closing = std::async(std::launch::async, [&] { return gate.Close(10min, [](uintptr_t) {}); });
  ASSERT_TRUE(testwait::WaitUntil([&] { return Refuses(gate); })) << "the gate did not close";
  EXPECT_EQ(closing.wait_for(0s), std::future_status::timeout) << "Close returned with a call inside";
  call.Leave();
  ASSERT_EQ(closing.wait_for(testwait::kDeadline), std::future_status::ready);
  EXPECT_TRUE(closing.get());
  EXPECT_TRUE(Refuses(gate));
}

// A wait whose first cancel comes before it has begun: the gate cancels again until it ends.
TEST(CallGate, CloseCancelsTheWaitsAgainUntilTheyEnd) {
  CallGate& gate = LastingGate();
  auto cancels = std::make_shared<Cancels>();
  const uintptr_t keys[] = {7, 9};
  std::vector<std::thread> waits;
  std::atomic<int> registered{0};
  std::atomic<bool> ended[2] = {{false}, {false}};
  for (int i = 0; i < 2; ++i)
    waits.emplace_back([&, i] {
      HeldCall wait(gate, keys[i]);
      registered.fetch_add(1);
      ended[i] = cancels->WaitFor(keys[i], 2);
    });
  ASSERT_TRUE(testwait::WaitUntil([&] { return registered.load() == 2; }));
  EXPECT_TRUE(gate.Close(10min, cancels->Callback(cancels)));
  for (auto& wait : waits) wait.join();
  EXPECT_TRUE(ended[0]) << "the first wait was not cancelled twice";
  EXPECT_TRUE(ended[1]) << "the second wait was not cancelled twice";
}

// A call stuck in the service, and a cancel that is stuck there too, hold Close for its bound only.
TEST(CallGate, CloseGivesUpAtItsBoundOnACallStuckInside) {
  CallGate& gate = LastingGate();
  auto cancels = std::make_shared<Cancels>();
  cancels->stuck = true;
  HeldCall stuck(gate, 5);
  ASSERT_TRUE(stuck.entered());
  auto closing = std::async(std::launch::async, [&] { return gate.Close(200ms, cancels->Callback(cancels)); });
  ASSERT_EQ(closing.wait_for(testwait::kDeadline), std::future_status::ready) << "Close did not keep its bound";
  EXPECT_FALSE(closing.get());
  EXPECT_TRUE(cancels->WaitFor(5, 1)) << "the stuck wait was not cancelled";
  EXPECT_TRUE(Refuses(gate));
  cancels->Release();
  stuck.Leave();
}

// The count goes up before the gate is read: once Close has seen no call inside, none gets in.
TEST(CallGate, NoCallIsInsideOnceCloseHasSeenNone) {
  for (int round = 0; round < 20; ++round) {
    CallGate& gate = LastingGate();
    std::atomic<int> inside{0};
    std::atomic<long> calls{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < 6; ++i)
      callers.emplace_back([&] {
        while (!stop.load()) {
          if (!gate.Enter()) continue;
          inside.fetch_add(1);
          calls.fetch_add(1);
          inside.fetch_sub(1);
          gate.Leave();
        }
      });
    ASSERT_TRUE(testwait::WaitUntil([&] { return calls.load() > 500; }));
    const bool closed = gate.Close(10min, [](uintptr_t) {});
    const int left = inside.load();
    const long seen = calls.load();
    const bool stayedOut = Refuses(gate);
    stop = true;
    for (auto& caller : callers) caller.join();
    ASSERT_TRUE(closed);
    ASSERT_EQ(left, 0) << "round " << round;
    ASSERT_EQ(calls.load(), seen) << "a call got in after Close, round " << round;
    ASSERT_TRUE(stayedOut);
  }
}

// The parent's call in flight, with its wait, is not the child's: the child's Close neither waits
// for it nor cancels the parent's wait.
TEST(CallGate, AForkChildForgetsTheCallsOfItsParent) {
  CallGate& gate = LastingGate();
  std::mutex mutex;
  std::condition_variable released;
  bool done = false;
  std::atomic<bool> inside{false};
  std::thread parentCall([&] {
    HeldCall call(gate, 3);
    inside = call.entered();
    std::unique_lock<std::mutex> lock(mutex);
    released.wait(lock, [&] { return done; });
  });
  ASSERT_TRUE(testwait::WaitUntil([&] { return inside.load(); }));
  EXPECT_TRUE(testwait::EndsInChild([&]() -> std::string {
    if (Refuses(gate)) return "the child's gate is closed";
    std::atomic<bool> cancelled{false};
    if (!gate.Close(10s, [&](uintptr_t) { cancelled = true; })) return "Close waited for the parent's call";
    return cancelled ? "the child cancelled the parent's wait" : "";
  }));
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  released.notify_all();
  parentCall.join();
  EXPECT_FALSE(Refuses(gate));
}

// Whether a fork has ended in the parent since the last Reset: a fork handler registered after the
// gates' own ones, so that it runs after them.
struct ForkEnds {
  static void Reset() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, [] { ended.store(true); }, nullptr); });
    ended = false;
  }
  static std::atomic<bool> ended;
};

std::atomic<bool> ForkEnds::ended{false};

// A service wait that can end only after a call that comes once the fork has begun (as the next call
// of a transaction's holder). Alone on its key, the fork counts it as a wait after a moment instead of
// holding that call back for its whole bound, and the child's gate lets calls in. Beside a wait on the
// same key (the library may then hold its own lock while the service wait waits for the other), the
// fork waits for it up to the bound and the child's gate is closed.
struct ServiceWaitCase {
  const char* name;
  bool waitOnTheSameKey;
  bool childEnters;
};

class CallGateServiceWait : public ::testing::TestWithParam<ServiceWaitCase> {};

TEST_P(CallGateServiceWait, AForkWaitsForAServiceWaitOnlyWhereTheChildNeedsIt) {
  const ServiceWaitCase& row = GetParam();
  constexpr uintptr_t kKey = 11;
  CallGate& gate = *new CallGate(row.childEnters ? CallGate::kForkBound : 300ms);
  ForkEnds::Reset();
  std::unique_ptr<HeldCall> otherWait;
  if (row.waitOnTheSameKey) otherWait = std::make_unique<HeldCall>(gate, kKey);
  std::atomic<bool> waiting{false};
  std::atomic<bool> answered{false};
  std::thread waiter([&] {
    HeldCall call(gate);
    const CallGate::ServiceWait wait = gate.BeginServiceWait(kKey);
    waiting = true;
    testwait::WaitUntil([&] { return answered.load(); });
    gate.EndServiceWait(wait);
  });
  // The holder's call comes once the fork holds the gate, so that the fork holds it back; a thread
  // that a busy machine kept from seeing the hold comes after the fork.
  std::thread holder([&] {
    testwait::WaitUntil([&] { return gate.HoldsForFork() || ForkEnds::ended.load(); });
    HeldCall call(gate);
    answered = call.entered();
  });
  ASSERT_TRUE(testwait::WaitUntil([&] { return waiting.load(); }));
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration forkTook{};
  EXPECT_TRUE(testwait::EndsInChild(
      [&]() -> std::string {
        if (row.childEnters) return Refuses(gate) ? "the child's gate is closed" : "";
        return Refuses(gate) ? "" : "the child's gate lets calls in";
      },
      [&] { forkTook = std::chrono::steady_clock::now() - start; }));
  holder.join();
  waiter.join();
  otherWait.reset();
  EXPECT_TRUE(answered.load());
  if (row.childEnters) {
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(forkTook).count(), CallGate::kForkBound.count() / 2)
        << "ms the fork took";
  }
}

const ServiceWaitCase kServiceWaitCases[] = {
    {"AloneOnItsKey", false, true},
    {"BesideAWaitOnItsKey", true, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, CallGateServiceWait, ::testing::ValuesIn(kServiceWaitCases),
                         [](const ::testing::TestParamInfo<ServiceWaitCase>& info) { return std::string(info.param.name); });

// A call in flight that holds the library's own lock (as pcsclite's calls hold its lock) when the
// process forks. The fork waits for the call to leave, up to the gate's bound: within it the child
// finds the lock free; past it the child's gate is closed, so that no call of the child waits on the
// lock for ever.
struct ForkCase {
  const char* name;
  std::chrono::milliseconds forkBound;
  bool childEnters;
};

class CallGateFork : public ::testing::TestWithParam<ForkCase> {};

TEST_P(CallGateFork, AChildIsNotLeftWaitingOnTheLockOfACallInFlight) {
  const ForkCase& row = GetParam();
  CallGate& gate = *new CallGate(row.forkBound);
  ForkEnds::Reset();
  std::timed_mutex library;
  std::atomic<bool> inside{false};
  std::thread call([&] {
    HeldCall held(gate);
    std::lock_guard<std::timed_mutex> lock(library);
    inside = true;
    // The call leaves while the fork waits for it, or stays until the fork has ended.
    testwait::WaitUntil([&] { return row.childEnters ? gate.HoldsForFork() : ForkEnds::ended.load(); });
  });
  ASSERT_TRUE(testwait::WaitUntil([&] { return inside.load(); }));
  EXPECT_TRUE(testwait::EndsInChild([&]() -> std::string {
    if (!row.childEnters) return Refuses(gate) ? "" : "the child's gate lets calls in";
    if (Refuses(gate)) return "the child's gate is closed";
    if (!library.try_lock_for(20s)) return "the child waits on the lock of its parent's call";
    library.unlock();
    return "";
  }));
  call.join();
  EXPECT_FALSE(Refuses(gate)) << "the parent's gate is closed";
}

const ForkCase kForkCases[] = {
    {"CallLeavesWithinTheBound", 60s, true},
    {"CallStillInsideAtTheBound", 50ms, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, CallGateFork, ::testing::ValuesIn(kForkCases),
                         [](const ::testing::TestParamInfo<ForkCase>& info) { return std::string(info.param.name); });

// A child of each kind of fork whose parent had a wait inside at the fork asks the gate's owner, once,
// for a library of its own, and its gate lets calls in only when it got one; a child whose parent had
// no call inside keeps the library it inherited.
struct OwnLibraryCase {
  const char* name;
  testwait::ChildMaker maker;
  bool callInside;
  bool libraryLoads;
};

class CallGateOwnLibrary : public ::testing::TestWithParam<OwnLibraryCase> {};

std::atomic<int> g_libraryAsks{0};

TEST_P(CallGateOwnLibrary, AChildWhoseParentHadCallsInsideUsesALibraryOfItsOwn) {
  const OwnLibraryCase& row = GetParam();
  const bool loads = row.libraryLoads;
  g_libraryAsks = 0;
  CallGate& gate = *new CallGate(CallGate::kForkBound, [loads] {
    g_libraryAsks.fetch_add(1);
    return loads;
  });
  std::mutex mutex;
  std::condition_variable released;
  bool done = false;
  std::atomic<bool> inside{false};
  std::thread parentCall;
  if (row.callInside) {
    parentCall = std::thread([&] {
      HeldCall call(gate, 5);
      inside = call.entered();
      std::unique_lock<std::mutex> lock(mutex);
      released.wait(lock, [&] { return done; });
    });
    ASSERT_TRUE(testwait::WaitUntil([&] { return inside.load(); }));
  }
  EXPECT_EQ(testwait::FaultInChildMadeBy(row.maker, [&]() -> std::string {
              const bool refused = Refuses(gate);
              const int asks = g_libraryAsks.load();
              if (asks != (row.callInside ? 1 : 0)) return "the child asked " + std::to_string(asks) + " times";
              if (refused != (row.callInside && !row.libraryLoads)) return refused ? "the gate is closed" : "the gate is open";
              if (Refuses(gate) != refused || g_libraryAsks.load() != asks) return "a second call went otherwise";
              return "";
            }),
            "");
  if (row.callInside) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    released.notify_all();
    parentCall.join();
  }
  EXPECT_EQ(g_libraryAsks.load(), 0) << "the parent asked for a library";
  EXPECT_FALSE(Refuses(gate)) << "the parent's gate is closed";
}

const OwnLibraryCase kOwnLibraryCases[] = {
    {"ForkBesideAWait", testwait::ChildMaker::Fork, true, true},
    {"ForkBesideAWaitNoLibrary", testwait::ChildMaker::Fork, true, false},
    {"ForkWithNoCallInside", testwait::ChildMaker::Fork, false, true},
    {"UnderscoreForkBesideAWait", testwait::ChildMaker::UnderscoreFork, true, true},
    {"UnderscoreForkBesideAWaitNoLibrary", testwait::ChildMaker::UnderscoreFork, true, false},
    {"UnderscoreForkWithNoCallInside", testwait::ChildMaker::UnderscoreFork, false, true},
    {"CloneBesideAWait", testwait::ChildMaker::Clone, true, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, CallGateOwnLibrary, ::testing::ValuesIn(kOwnLibraryCases),
                         [](const ::testing::TestParamInfo<OwnLibraryCase>& info) { return std::string(info.param.name); });

}  // namespace
