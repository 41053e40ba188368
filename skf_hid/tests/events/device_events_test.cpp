// SKF_WaitForDevEvent and SKF_CancelWaitForDevEvent of libDovr_brio over a fake device tree whose
// uevents announce tokens arriving and leaving.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/window.h"
#include "skf/include/tokensuite/skf.h"
#include "skf_hid/tests/helpers/device_tree_fixture.h"
#include "skf_hid/tests/helpers/dovr_library.h"
#include "testing/token/KernelUevent.h"

namespace {

using hid_test::enum_dev;
using hid_test::library;
using hid_test::names_of;
using sim_token::HidKind;
using sim_token::KernelUevent;

struct Waited {
    ULONG rc = 0;
    ULONG event = 0;
    std::set<std::string> names;
};

Waited wait_for_event() {
    std::vector<char> list(1024, '\0');
    ULONG size = static_cast<ULONG>(list.size());
    Waited waited;
    waited.rc = library().SKF_WaitForDevEvent(list.data(), &size, &waited.event);
    if (waited.rc == SAR_OK) waited.names = names_of(list);
    return waited;
}

std::string window_name(DWORD thread) { return "vadiravibrio_" + std::to_string(thread); }

class DeviceEventsTest : public hid_test::DeviceTreeFixture {
protected:
    void SetUp() override {
        DeviceTreeFixture::SetUp();
        ASSERT_NE(library().handle, nullptr) << dlerror();
        enum_dev();  // drops the devices of earlier trees
    }

    // A window this thread keeps between waits listens on this tree: a cancelled wait ends it.
    void TearDown() override {
        if (FindWindowA(window_name(GetCurrentThreadId()).c_str(), nullptr) != nullptr) {
            library().SKF_CancelWaitForDevEvent();
            EXPECT_EQ(wait_for_event().rc, SAR_NOT_EVENTERR);
        }
        DeviceTreeFixture::TearDown();
    }

    // Runs the action on another thread once the tree has that many uevent listeners (a waiting
    // thread's window has registered); a wait that never listens is cancelled.
    std::thread when_listening(int listeners, std::function<void()> action) {
        return std::thread([this, listeners, action] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (tree_->uevent_listeners() < listeners && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (tree_->uevent_listeners() < listeners) {
                ADD_FAILURE() << "no wait is listening";
                library().SKF_CancelWaitForDevEvent();
                return;
            }
            action();
        });
    }

    // Waits on this thread while the action runs on another once the wait listens.
    Waited wait_during(std::function<void()> action) {
        std::thread other = when_listening(1, std::move(action));
        Waited waited = wait_for_event();
        other.join();
        return waited;
    }

    void plug_hid_token(const std::string& node, const std::string& label) {
        add_hid(node, HidKind::kReport, new_token(label));
        EXPECT_EQ(tree_->send_uevent(KernelUevent::usb_device("add", "1-5", 0x055C, 0xE618)), tree_->uevent_listeners());
        tree_->send_uevent(KernelUevent::hidraw("add", node, 0x055C, 0xE618));
    }

    void unplug_hid_token(const std::string& node) {
        hid_endpoints_.clear();
        tree_->remove(node);
        tree_->send_uevent(KernelUevent::hidraw("remove", node, 0x055C, 0xE618));
        tree_->send_uevent(KernelUevent::usb_device("remove", "1-5", 0x055C, 0xE618));
    }
};

TEST_F(DeviceEventsTest, HidTokenArrivesAndLeaves) {
    Waited arrived = wait_during([this] {
        // Another vendor's device first; the token's USB device is the one that matches.
        tree_->send_uevent(KernelUevent::usb_device("add", "1-4", 0x1234, 0x5678));
        plug_hid_token("hidraw3", "Brio Arrived");
    });
    EXPECT_EQ(arrived.rc, SAR_OK);
    EXPECT_EQ(arrived.event, 1u);
    EXPECT_EQ(arrived.names, std::set<std::string>{"Brio Arrived"});

    Waited left = wait_during([this] { unplug_hid_token("hidraw3"); });
    EXPECT_EQ(left.rc, SAR_OK);
    EXPECT_EQ(left.event, 2u);
    EXPECT_EQ(left.names, std::set<std::string>{"Brio Arrived"});
}

TEST_F(DeviceEventsTest, MassStorageTokenArrivesAndItsVolumeLeaves) {
    sim_token::SimToken& token = new_token("Brio Disk");
    Waited arrived = wait_during([this, &token] {
        add_cdrom("sg4", token);
        tree_->send_uevent(KernelUevent::scsi_generic("add", "sg4"));
    });
    EXPECT_EQ(arrived.rc, SAR_OK);
    EXPECT_EQ(arrived.event, 1u);
    EXPECT_EQ(arrived.names, std::set<std::string>{"Brio Disk"});

    // Only the volume is announced: any volume event counts as a removal.
    Waited left = wait_during([this] {
        scsi_endpoints_.clear();
        tree_->remove("sg4");
        tree_->send_uevent(KernelUevent::block("remove", "sr1"));
    });
    EXPECT_EQ(left.rc, SAR_OK);
    EXPECT_EQ(left.event, 2u);
    EXPECT_EQ(left.names, std::set<std::string>{"Brio Disk"});
}

TEST_F(DeviceEventsTest, CancelFromAnotherThreadEndsTheWait) {
    Waited waited = wait_during([] { EXPECT_EQ(library().SKF_CancelWaitForDevEvent(), SAR_OK); });
    EXPECT_EQ(waited.rc, SAR_NOT_EVENTERR);
    // The cancelled wait's window is gone with its registrations.
    EXPECT_EQ(FindWindowA(window_name(GetCurrentThreadId()).c_str(), nullptr), nullptr);
    EXPECT_EQ(tree_->uevent_listeners(), 0);
}

TEST_F(DeviceEventsTest, CancelBetweenWaitsEndsTheNextAtOnce) {
    Waited arrived = wait_during([this] { plug_hid_token("hidraw5", "Brio Between"); });
    EXPECT_EQ(arrived.event, 1u);

    // The window stays between waits and keeps the cancellation for the next one.
    const std::string name = window_name(GetCurrentThreadId());
    EXPECT_NE(FindWindowA(name.c_str(), nullptr), nullptr);
    EXPECT_EQ(library().SKF_CancelWaitForDevEvent(), SAR_OK);
    EXPECT_EQ(wait_for_event().rc, SAR_NOT_EVENTERR);

    // The next wait makes a window of the same name again.
    bool found = false;
    std::thread cancel = when_listening(1, [&] {
        found = FindWindowA(name.c_str(), nullptr) != nullptr;
        library().SKF_CancelWaitForDevEvent();
    });
    EXPECT_EQ(wait_for_event().rc, SAR_NOT_EVENTERR);
    cancel.join();
    EXPECT_TRUE(found);
}

TEST_F(DeviceEventsTest, WaitsFromTwoThreadsInTurn) {
    using namespace platform::window;
    const size_t queues = QueueCount(), classes = ClassCount(), windows = WindowCount();
    Waited first, second;
    DWORD first_thread = 0;
    std::thread waiter_a([&] {
        first_thread = GetCurrentThreadId();
        first = wait_during([this] { plug_hid_token("hidraw6", "Brio Turns"); });
    });
    waiter_a.join();
    // The first thread's window ended with it.
    EXPECT_EQ(FindWindowA(window_name(first_thread).c_str(), nullptr), nullptr);
    EXPECT_EQ(tree_->uevent_listeners(), 0);

    std::thread waiter_b([&] { second = wait_during([this] { unplug_hid_token("hidraw6"); }); });
    waiter_b.join();
    EXPECT_EQ(first.rc, SAR_OK);
    EXPECT_EQ(first.event, 1u);
    EXPECT_EQ(first.names, std::set<std::string>{"Brio Turns"});
    EXPECT_EQ(second.rc, SAR_OK);
    EXPECT_EQ(second.event, 2u);
    EXPECT_EQ(second.names, std::set<std::string>{"Brio Turns"});
    // Each thread's queue, window and window class ended with it.
    EXPECT_EQ(QueueCount(), queues);
    EXPECT_EQ(ClassCount(), classes);
    EXPECT_EQ(WindowCount(), windows);
}

TEST_F(DeviceEventsTest, ShortBufferGivesTheLengthNeeded) {
    std::thread plug = when_listening(1, [this] { plug_hid_token("hidraw7", "Brio Short"); });
    char names[4] = {};
    ULONG size = sizeof(names), event = 0;
    EXPECT_EQ(library().SKF_WaitForDevEvent(names, &size, &event), SAR_BUFFER_TOO_SMALL);
    plug.join();
    EXPECT_EQ(size, sizeof("Brio Short") + 1);
    EXPECT_EQ(library().SKF_WaitForDevEvent(names, nullptr, &event), SAR_INVALIDPARAMERR);
    library().SKF_CancelWaitForDevEvent();
    EXPECT_EQ(library().SKF_WaitForDevEvent(names, &size, &event), SAR_NOT_EVENTERR);
}

}  // namespace
