// Device events: the reader watcher, the event window and SKF_WaitForDevEvent over the fake
// PC/SC service, whose readers come and go as tokens are plugged and pulled.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "device_test_kit.h"
#include "platform/kernel.h"
#include "platform/window.h"
#include "skf/device/device_exports.h"
#include "skf/device/smart_card_notifier_sink.h"
#include "testing/wait/WaitUntil.h"

namespace {

using devtest::DeviceLayerTest;

class EventsTest : public DeviceLayerTest {
protected:
    uint32_t wait(uint32_t capacity) {
        names.assign(256, '\x7F');
        size = capacity;
        event = 0;
        return skf::wait_for_dev_event(names.data(), &size, &event);
    }
    // Runs action on another thread once the watcher waits for changes.
    std::thread when_watching(std::function<void()> action) {
        return std::thread([this, action] {
            ASSERT_TRUE(pcsc->WaitForBlockedWaits(1, 10000));
            action();
        });
    }
    // A wait while the action runs reports the event for the one reader.
    void expect_reported(std::function<void()> action, uint32_t expected, const char* reader) {
        std::thread driver = when_watching(std::move(action));
        EXPECT_EQ(wait(256), SAR_OK);
        driver.join();
        EXPECT_EQ(event, expected);
        EXPECT_EQ(std::string(names.data(), size), std::string(reader) + '\0' + '\0');
    }
    // The names SKF_EnumDev lists.
    std::string listed() {
        std::vector<char> buffer(256, '\0');
        uint32_t length = static_cast<uint32_t>(buffer.size());
        EXPECT_EQ(skf::enum_dev(TRUE, buffer.data(), &length), SAR_OK);
        return std::string(buffer.data(), std::min<size_t>(length, buffer.size()));
    }
    sim_token::SimToken a{sim_token::Profile::parse(devtest::token_profile("duvudeva"))};
    sim_token::SimToken b{sim_token::Profile::parse(devtest::token_profile("duvudeva"))};
    sim_token::SimToken other{sim_token::Profile::parse(devtest::token_profile("duvudeva"))};
    std::string names;
    uint32_t size = 0;
    uint32_t event = 0;
};

TEST_F(EventsTest, InsertionsAndRemovalsOfMatchingReadersAreReported) {
    plug(devtest::kReaderA, a);  // present before the first wait: not reported
    std::thread driver = when_watching([&] {
        plug("Other Reader", other);  // no match for the reader name word
        plug(devtest::kReaderB, b);
    });
    EXPECT_EQ(wait(256), SAR_OK);
    driver.join();
    EXPECT_EQ(event, 1u);
    const uint32_t needed = static_cast<uint32_t>(std::strlen(devtest::kReaderB)) + 2;
    EXPECT_EQ(size, needed);
    EXPECT_EQ(std::string(names.data(), size), std::string(devtest::kReaderB) + '\0' + '\0');
    EXPECT_EQ(names[size], '\x7F');

    // Pulled while nobody waits: the next wait finds the queued message.
    ASSERT_TRUE(pcsc->WaitForBlockedWaits(1, 10000));
    unplug(devtest::kReaderB);
    ASSERT_TRUE(pcsc->WaitForBlockedWaits(1, 10000));
    EXPECT_EQ(wait(256), SAR_OK);
    EXPECT_EQ(event, 2u);
    EXPECT_EQ(std::string(names.data(), size), std::string(devtest::kReaderB) + '\0' + '\0');

    // A buffer one short: the event is reported with the needed length, the names are not.
    driver = when_watching([&] { plug(devtest::kReaderB, b); });
    EXPECT_EQ(wait(needed - 1), SAR_BUFFER_TOO_SMALL);
    driver.join();
    EXPECT_EQ(event, 1u);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(names[0], '\x7F');

    // The window is named after the word and the waiting thread.
    std::string title = "vadiravi" + std::string("Velka") + "_" + std::to_string(GetCurrentThreadId());
    EXPECT_NE(FindWindowA(nullptr, title.c_str()), nullptr);

    // Cancelled from another thread.
    driver = when_watching([&] { EXPECT_EQ(skf::cancel_wait_for_dev_event(), SAR_OK); });
    EXPECT_EQ(wait(256), SAR_NOT_EVENTERR);
    driver.join();
    EXPECT_EQ(FindWindowA(nullptr, title.c_str()), nullptr);
}

TEST_F(EventsTest, ATokenLeavingAndEnteringAReaderThatStaysIsReported) {
    plug(devtest::kReaderA, a);
    plug(devtest::kReaderB, b);
    std::thread driver = when_watching([&] { pcsc->RemoveCard(devtest::kReaderA); });
    EXPECT_EQ(wait(256), SAR_OK);
    driver.join();
    EXPECT_EQ(event, 2u);
    EXPECT_EQ(std::string(names.data(), size), std::string(devtest::kReaderA) + '\0' + '\0');
    driver = when_watching([&] { pcsc->InsertCard(devtest::kReaderA, devtest::card_of(a)); });
    EXPECT_EQ(wait(256), SAR_OK);
    driver.join();
    EXPECT_EQ(event, 1u);
    EXPECT_EQ(std::string(names.data(), size), std::string(devtest::kReaderA) + '\0' + '\0');
}

TEST_F(EventsTest, ATokenEnteringAfterAListingWithTheReaderEmptyIsReported) {
    plug(devtest::kReaderA, a);
    plug(devtest::kReaderB, b);
    const std::string only_b = std::string(devtest::kReaderB) + '\0' + '\0';
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        expect_reported([&] { pcsc->RemoveCard(devtest::kReaderA); }, 2, devtest::kReaderA);
        // The listing while the token is out makes a device for the empty reader again.
        EXPECT_EQ(listed(), only_b);
        expect_reported([&] { pcsc->InsertCard(devtest::kReaderA, devtest::card_of(a)); }, 1, devtest::kReaderA);
        // The device made again comes after the reader that kept its own.
        EXPECT_EQ(listed(), std::string(devtest::kReaderB) + '\0' + devtest::kReaderA + '\0' + '\0');
    }
}

TEST_F(EventsTest, ATokenLeavingBeforeAListingIsReportedThenItsReturn) {
    plug(devtest::kReaderA, a);
    expect_reported([&] { plug(devtest::kReaderB, b); }, 1, devtest::kReaderB);
    // Pulled while nobody waits; the listing tries the empty reader before the wait sees the message.
    ASSERT_TRUE(pcsc->WaitForBlockedWaits(1, 10000));
    pcsc->RemoveCard(devtest::kReaderA);
    ASSERT_TRUE(pcsc->WaitForBlockedWaits(1, 10000));
    EXPECT_EQ(listed(), std::string(devtest::kReaderB) + '\0' + '\0');
    expect_reported([] {}, 2, devtest::kReaderA);
    expect_reported([&] { pcsc->InsertCard(devtest::kReaderA, devtest::card_of(a)); }, 1, devtest::kReaderA);
}

TEST_F(EventsTest, ATokenThatLeftBeforeTheWatcherLookedIsReported) {
    // The library knows the token from a listing; it leaves before a watcher has taken the readers'
    // states, so no watcher sees it go.
    enum class When {
        kBeforeTheFirstWait,
        kAfterACancelledWait,  // the next wait makes a new watcher
        kWhileTheServiceIsDown,  // the wait's watcher finds no service until the token has left
    };
    struct Row {
        const char* name;
        When when;
        bool unplug;  // the reader goes with the token, else the token leaves a reader that stays
    };
    const Row rows[] = {
        {"taken out before the first wait", When::kBeforeTheFirstWait, false},
        {"unplugged before the first wait", When::kBeforeTheFirstWait, true},
        {"taken out after a cancelled wait", When::kAfterACancelledWait, false},
        {"taken out while the service is down", When::kWhileTheServiceIsDown, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        plug(devtest::kReaderA, a);
        plug(devtest::kReaderB, b);
        ASSERT_EQ(listed(), std::string(devtest::kReaderA) + '\0' + devtest::kReaderB + '\0' + '\0');
        if (row.when == When::kAfterACancelledWait) {
            std::thread driver = when_watching([] { EXPECT_EQ(skf::cancel_wait_for_dev_event(), SAR_OK); });
            EXPECT_EQ(wait(256), SAR_NOT_EVENTERR);
            driver.join();
        }
        const int attempts = pcsc->Calls(platform::FakePcsc::Call::EstablishContext);
        if (row.when == When::kWhileTheServiceIsDown) pcsc->StopService();
        auto leave = [&] {
            if (row.unplug)
                unplug(devtest::kReaderA);
            else
                pcsc->RemoveCard(devtest::kReaderA);
        };
        if (row.when != When::kWhileTheServiceIsDown) leave();
        std::atomic<uint32_t> rc{0};
        std::atomic<bool> returned{false};
        std::thread waiter([&] {
            rc = wait(256);
            returned = true;
        });
        if (row.when == When::kWhileTheServiceIsDown) {
            EXPECT_TRUE(testwait::WaitUntil(
                [&] { return pcsc->Calls(platform::FakePcsc::Call::EstablishContext) > attempts; }))
                << "the watcher did not try the stopped service";
            leave();
            pcsc->StartService();
        }
        EXPECT_TRUE(testwait::WaitUntil([&] { return returned.load(); }, std::chrono::seconds(30)))
            << "the removal was not reported";
        if (!returned) skf::cancel_wait_for_dev_event();
        waiter.join();
        EXPECT_EQ(rc, SAR_OK);
        EXPECT_EQ(event, 2u);
        EXPECT_EQ(std::string(names.data(), size), std::string(devtest::kReaderA) + '\0' + '\0');
        if (!row.unplug) pcsc->RemoveReader(devtest::kReaderA);
        unplug(devtest::kReaderB);
        devtest::reset_device_layer(pcsc);
    }
}

TEST_F(EventsTest, ServiceStopReportsEveryTokenRemoved) {
    plug(devtest::kReaderA, a);
    plug(devtest::kReaderB, b);
    std::thread driver = when_watching([&] { pcsc->StopService(); });
    EXPECT_EQ(wait(256), SAR_OK);
    driver.join();
    EXPECT_EQ(event, 2u);
    EXPECT_EQ(std::string(names.data(), size),
              std::string(devtest::kReaderA) + '\0' + devtest::kReaderB + '\0' + '\0');
    pcsc->StartService();
}

TEST_F(EventsTest, CancelWhileTheWaiterEnumeratesLeavesNoWatcher) {
    // A token of another maker: its insertion is reported, the enumeration names nothing and the
    // wait goes on. Its first command holds the waiter inside the enumeration until released.
    sim_token::SimToken foreign{sim_token::Profile::parse(devtest::token_profile("other"))};
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false;
    auto handler = [&](const std::vector<BYTE>& apdu) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!entered) {
            entered = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
        }
        return foreign.transmit(apdu);
    };
    std::thread driver = when_watching([&] {
        pcsc->AddReader(devtest::kReaderA);
        pcsc->InsertCard(devtest::kReaderA, handler);
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
        lock.unlock();
        EXPECT_EQ(skf::cancel_wait_for_dev_event(), SAR_OK);
        lock.lock();
        released = true;
        changed.notify_all();
    });
    EXPECT_EQ(wait(256), SAR_NOT_EVENTERR);
    driver.join();
    EXPECT_FALSE(skf::device_event_watcher_exists());
}

TEST_F(EventsTest, CancelEndsTheWatcherWhenNoPcscCancelReachesItsWait) {
    // Every cancel of the next few seconds fails: the stop is seen at the end of a wait step.
    pcsc->FailNext(platform::FakePcsc::Call::Cancel, SCARD_E_INVALID_HANDLE, 300);
    std::thread driver = when_watching([&] {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(skf::cancel_wait_for_dev_event(), SAR_OK);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_LT(took.count(), 8000);  // one wait step (1 s), with room for a busy machine
    });
    EXPECT_EQ(wait(256), SAR_NOT_EVENTERR);
    driver.join();
    EXPECT_FALSE(skf::device_event_watcher_exists());
    EXPECT_EQ(pcsc->OpenContexts(), 0);
}

TEST_F(EventsTest, CancelEndsTheWaitWhileTheServiceIsDown) {
    // The watcher finds no service and retries; a cancel stops it before it ever watched.
    pcsc->StopService();
    std::atomic<uint32_t> result{0};
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        result = wait(256);
        returned = true;
    });
    EXPECT_TRUE(testwait::WaitUntil([] { return skf::device_event_watcher_exists(); })) << "no watcher started";
    EXPECT_EQ(skf::cancel_wait_for_dev_event(), SAR_OK);
    EXPECT_TRUE(testwait::WaitUntil([&] { return returned.load(); }, std::chrono::seconds(20)))
        << "the cancel did not end the wait";
    // A wait the cancel left behind is ended from outside, so the test ends either way.
    if (!returned) PostMessageA(skf::device_event_window(), skf::kMsgWaitCancelled, 0, 0);
    waiter.join();
    EXPECT_EQ(result, SAR_NOT_EVENTERR);
    EXPECT_FALSE(skf::device_event_watcher_exists());
    pcsc->StartService();
}

TEST_F(EventsTest, AWaitAfterAPcscErrorAndACancelWhileTheServiceIsDownBlocks) {
    // The watcher ends a pass on a PC/SC error, which ends the wait of that moment, and goes on; it
    // finds the service gone and is cancelled there, reporting its end once more, to no window. The
    // next wait blocks until its own event.
    const platform::FakePcsc::Call failing_calls[] = {platform::FakePcsc::Call::GetStatusChange,
                                                      platform::FakePcsc::Call::ListReaders};
    for (platform::FakePcsc::Call failing : failing_calls) {
        SCOPED_TRACE(static_cast<int>(failing));
        std::thread driver = when_watching([&] { pcsc->FailNext(failing, SCARD_F_INTERNAL_ERROR); });
        EXPECT_EQ(wait(256), SAR_NOT_EVENTERR);
        driver.join();
        const int attempts = pcsc->Calls(platform::FakePcsc::Call::EstablishContext);
        pcsc->StopService();
        ASSERT_TRUE(testwait::WaitUntil(
            [&] { return pcsc->Calls(platform::FakePcsc::Call::EstablishContext) > attempts; }))
            << "the watcher did not try the stopped service";
        EXPECT_EQ(skf::cancel_wait_for_dev_event(), SAR_OK);
        pcsc->StartService();
        expect_reported([&] { plug(devtest::kReaderB, b); }, 1, devtest::kReaderB);
        unplug(devtest::kReaderB);
        devtest::reset_device_layer(pcsc);
    }
}

TEST_F(EventsTest, WaitsOnFreshThreadsLeaveNoQueueClassOrWindow) {
    using namespace platform::window;
    const size_t queues = QueueCount(), classes = ClassCount(), windows = WindowCount();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Odd rounds end with a cancel; even ones with a token coming or going, which leaves the
        // ended thread's window and class to the next waiter.
        const bool cancel = round % 2 == 1;
        std::atomic<uint32_t> rc{0};
        std::thread waiter([&] { rc = wait(256); });
        EXPECT_TRUE(testwait::WaitUntil([&] { return QueueCount() > queues; })) << "the waiter made no queue";
        if (cancel) {
            EXPECT_EQ(skf::cancel_wait_for_dev_event(), SAR_OK);
        } else {
            EXPECT_TRUE(pcsc->WaitForBlockedWaits(1, 10000)) << "the watcher did not start";
            if (round % 4 == 0)
                plug(devtest::kReaderA, a);
            else
                unplug(devtest::kReaderA);
        }
        waiter.join();
        EXPECT_EQ(rc, cancel ? SAR_NOT_EVENTERR : SAR_OK);
    }
    EXPECT_EQ(QueueCount(), queues);
    EXPECT_EQ(ClassCount(), classes);
    EXPECT_EQ(WindowCount(), windows);
}

TEST_F(EventsTest, AWaitMakesItsWindowAgainWhenTheKeptOneIsGone) {
    expect_reported([&] { plug(devtest::kReaderA, a); }, 1, devtest::kReaderA);
    // Gone as the window of an ended thread whose id this thread now has.
    HWND kept = skf::device_event_window();
    ASSERT_TRUE(DestroyWindow(kept));
    std::thread driver([&] {
        // The wait drops the kept window before it makes the new one: a token pulled while neither
        // is there has no window to be reported to, so the pull waits for the new window itself.
        EXPECT_TRUE(testwait::WaitUntil([&] {
            HWND window = skf::device_event_window();
            return window != nullptr && window != kept;
        })) << "no new window";
        unplug(devtest::kReaderA);
    });
    EXPECT_EQ(wait(256), SAR_OK);
    driver.join();
    EXPECT_EQ(event, 2u);
}

TEST_F(EventsTest, CancelWithoutAWaitDoesNothing) {
    EXPECT_EQ(skf::cancel_wait_for_dev_event(), SAR_OK);
    EXPECT_FALSE(skf::device_event_watcher_exists());
    uint32_t length = 0;
    EXPECT_EQ(skf::wait_for_dev_event(nullptr, &length, nullptr), SAR_INVALIDPARAMERR);
}

TEST(MessageWindow, QueuesFiltersAndOwnership) {
    WNDCLASSA cls{};
    cls.lpfnWndProc = DefWindowProcA;
    cls.lpszClassName = "skf-device-test-window";
    ASSERT_NE(RegisterClassA(&cls), 0);
    EXPECT_EQ(RegisterClassA(&cls), 0);
    HWND window = CreateWindowExA(0, cls.lpszClassName, "w", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    std::thread([&] {
        EXPECT_TRUE(PostMessageA(window, 0x500, 1, 2));
        EXPECT_TRUE(PostMessageA(window, 0x465, 3, 4));
        EXPECT_FALSE(DestroyWindow(window));  // not this thread's window
    }).join();
    MSG msg;
    // The range filter skips the earlier message, which stays queued.
    ASSERT_EQ(GetMessageA(&msg, window, 0x464, 0x466), TRUE);
    EXPECT_EQ(msg.message, 0x465u);
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_TRUE(PeekMessageA(&msg, window, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, 0x500u);
    // Destroying drops what is queued; posting afterwards fails.
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PostMessageA(window, 0x464, 0, 0));
    EXPECT_EQ(GetMessageA(&msg, window, 0, 0), -1);
    EXPECT_TRUE(UnregisterClassA(cls.lpszClassName, nullptr));
}

}  // namespace
