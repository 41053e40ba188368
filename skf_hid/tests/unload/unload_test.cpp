// dlclose of libDovr_brio after a device-event wait, in each state a host may leave it in: the
// waiting thread's window kept after an arrival (no cancel), and a wait ended by a cancel. The
// dlclose returns at once and leaves the library answering a cancel. Each runs in a child process
// so that a call that never returns fails the test at the deadline.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/window.h"
#include "skf/include/tokensuite/skf.h"
#include "skf_hid/tests/helpers/device_tree_fixture.h"
#include "testing/token/KernelUevent.h"
#include "testing/wait/InChild.h"

namespace {

using sim_token::HidKind;
using sim_token::KernelUevent;

enum class Left { kWindowKept, kCancelled };

struct WaitCase {
    const char* name;
    Left left;
    ULONG answer;
};

std::string wait_then_unload(const WaitCase& c) {
    void* library = dlopen(DOVR_BRIO_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return dlerror();
    auto wait = reinterpret_cast<decltype(&SKF_WaitForDevEvent)>(dlsym(library, "SKF_WaitForDevEvent"));
    auto cancel = reinterpret_cast<decltype(&SKF_CancelWaitForDevEvent)>(dlsym(library, "SKF_CancelWaitForDevEvent"));
    if (wait == nullptr || cancel == nullptr) return "exports missing";
    // The window shows before the wait knows it, and a cancel before then is lost: the cancel repeats
    // until the wait has answered.
    std::atomic<bool> answered{false};
    std::thread other([&] {
        if (c.left != Left::kCancelled) return;
        testwait::WaitUntil([&] {
            if (FindWindowA(nullptr, nullptr) != nullptr) cancel();
            return answered.load();
        });
    });
    char names[1024] = {};
    ULONG size = sizeof(names), event = 0;
    const ULONG answer = wait(names, &size, &event);
    answered = true;
    other.join();
    if (answer != c.answer) return "the wait answered " + std::to_string(answer);
    std::fprintf(stderr, "child: the wait answered, unloading\n");
    dlclose(library);
    if (cancel() != SAR_OK) return "the cancel after the unload failed";
    return "";
}

class UnloadAfterWait : public hid_test::DeviceTreeFixture, public ::testing::WithParamInterface<WaitCase> {
protected:
    // A token arrives once the child's wait listens.
    void plug_when_listening() {
        ASSERT_TRUE(testwait::WaitUntil([this] { return tree_->uevent_listeners() >= 1; })) << "no wait listens";
        add_hid("hidraw3", HidKind::kReport, new_token("Brio Arrived"));
        tree_->send_uevent(KernelUevent::usb_device("add", "1-5", 0x055C, 0xE618));
        tree_->send_uevent(KernelUevent::hidraw("add", "hidraw3", 0x055C, 0xE618));
    }
};

TEST_P(UnloadAfterWait, Returns) {
    const WaitCase c = GetParam();
    std::function<void()> beside;
    if (c.left == Left::kWindowKept) beside = [this] { plug_when_listening(); };
    EXPECT_TRUE(testwait::EndsInChild([c] { return wait_then_unload(c); }, beside));
}

INSTANTIATE_TEST_SUITE_P(States, UnloadAfterWait,
                         ::testing::Values(WaitCase{"WindowKept", Left::kWindowKept, SAR_OK},
                                           WaitCase{"Cancelled", Left::kCancelled, SAR_NOT_EVENTERR}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

}  // namespace
