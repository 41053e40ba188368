// The reader watcher on its own, over the fake PC/SC service and virtual time: what it holds and
// how it pauses while no service answers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/clock.h"
#include "platform/kernel.h"
#include "platform/pcsc_fake.h"
#include "platform/process.h"
#include "skf/device/smart_card_connection_notifier.h"
#include "testing/wait/WaitUntil.h"

namespace {

using platform::FakePcsc;
using skf::CSmartCardConnectionNotifier;

class EndCounter : public skf::ISmartCardConnectionNotifierRef {
public:
    void notify(int32_t type, const char*, const char*, const BYTE*, DWORD) override {
        if (type == skf::kWatcherEnded) ++ended;
    }
    std::atomic<int> ended{0};
};

DWORD handle_count() {
    DWORD count = 0;
    EXPECT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &count));
    return count;
}

class ConnectionNotifierTest : public ::testing::Test {
protected:
    void SetUp() override { pcsc->StopService(); }
    int attempts() const { return pcsc->Calls(FakePcsc::Call::EstablishContext); }
    // Waits until the watcher has tried the service after the seen attempts.
    void wait_for_attempt(int seen) {
        ASSERT_TRUE(testwait::WaitUntil([&] { return attempts() > seen; })) << "the watcher did not try the service";
    }
    // Stops the watcher in its pause: the stop ends the pause and waits for nothing else, so the
    // clock, which only the pause moves here, stays short of one pause.
    void stop_in_pause(CSmartCardConnectionNotifier& notifier) {
        const uint64_t start = clock->TickMs();
        EXPECT_EQ(notifier.stop(), S_OK);
        EXPECT_LT(clock->TickMs() - start, CSmartCardConnectionNotifier::kServiceRetryMs) << "the stop waited";
        EXPECT_FALSE(notifier.running());
    }

    platform::ScopedVirtualClock clock;
    std::shared_ptr<FakePcsc> pcsc = std::make_shared<FakePcsc>();
    platform::ScopedPcscApi scope{pcsc};
    EndCounter sink;
};

TEST_F(ConnectionNotifierTest, WatchersStoppedWithoutAServiceLeaveNoHandleAndEndAtOnce) {
    // A pause lasts its full length in real time as well, so that only a stop ends it early.
    clock->SetWaitGraceMs(CSmartCardConnectionNotifier::kServiceRetryMs);
    const DWORD handles = handle_count();
    constexpr int kWatchers = 40;
    for (int i = 0; i < kWatchers; ++i) {
        int seen = attempts();
        CSmartCardConnectionNotifier notifier(&sink, true);
        wait_for_attempt(seen);
        stop_in_pause(notifier);
        if (i % 2 == 0) {  // started again on the same object
            seen = attempts();
            EXPECT_EQ(notifier.start(), S_OK);
            wait_for_attempt(seen);
            stop_in_pause(notifier);
        }
    }
    EXPECT_EQ(handle_count(), handles);
    EXPECT_EQ(sink.ended, kWatchers + kWatchers / 2) << "one end reported per watcher life";
}

TEST_F(ConnectionNotifierTest, RestartedWatcherPausesBetweenAttempts) {
    CSmartCardConnectionNotifier notifier(&sink, true);
    wait_for_attempt(0);
    EXPECT_EQ(notifier.stop(), S_OK);
    const int before = attempts();
    const uint64_t start = clock->TickMs();
    ASSERT_EQ(notifier.start(), S_OK);
    constexpr int kAttempts = 5;
    ASSERT_TRUE(testwait::WaitUntil([&] { return attempts() - before >= kAttempts; }));
    // Attempt n comes after n - 1 pauses of the clock.
    const int made = attempts() - before;
    const uint64_t elapsed = clock->TickMs() - start;
    EXPECT_GE(elapsed, uint64_t(made - 1) * CSmartCardConnectionNotifier::kServiceRetryMs) << made << " attempts";
    EXPECT_EQ(notifier.stop(), S_OK);
}

}  // namespace
