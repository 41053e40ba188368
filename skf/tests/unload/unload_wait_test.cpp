// dlclose after a device-event wait, in each state a host may leave the library in: the watcher
// going on after an answered wait, a wait ended by a PC/SC error, the PC/SC service gone (after
// either), and a cancelled wait. No cancel comes before the unload (but in the last). The dlclose
// returns at once and leaves the library answering: a cancel after it stops the watcher. Each runs
// in a child process so that a call that never returns fails the test at the deadline.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/pcsc_fake.h"
#include "skf/include/tokensuite/skf.h"
#include "testing/token/FakeReaderToken.h"
#include "testing/wait/InChild.h"

namespace {

const char* kReader = "Runmoor Velka BrioC 00 00";
const char* kProfile = "label = Velka Device\nserial = VD0001\noem_text = duvudeva\n";
constexpr int kWatcherWaitMs = 30000;

enum class Left { kWatcherGoesOn, kPcscError, kServiceGone, kCancelled };

struct WaitCase {
    const char* name;
    Left left;
    ULONG answer;  // what the wait answers
    bool then_service_gone;  // the service stops after the wait answered
};

// What ends the wait, once the watcher waits.
void end_wait(Left left, platform::FakePcsc& pcsc, decltype(&SKF_CancelWaitForDevEvent) cancel) {
    switch (left) {
        case Left::kWatcherGoesOn: pcsc.RemoveCard(kReader); break;
        case Left::kPcscError: pcsc.FailNext(platform::FakePcsc::Call::GetStatusChange, SCARD_F_INTERNAL_ERROR); break;
        case Left::kServiceGone: sim_token::StopServiceUntilSought(pcsc); break;
        case Left::kCancelled: cancel(); break;
    }
}

std::string wait_then_unload(const WaitCase& c) {
    sim_token::FakeReaderToken reader(kReader, kProfile);
    auto& pcsc = reader.pcsc;
    void* library = dlopen(VELKA_BRIO_PCSC_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return dlerror();
    auto wait = reinterpret_cast<decltype(&SKF_WaitForDevEvent)>(dlsym(library, "SKF_WaitForDevEvent"));
    auto cancel = reinterpret_cast<decltype(&SKF_CancelWaitForDevEvent)>(dlsym(library, "SKF_CancelWaitForDevEvent"));
    if (wait == nullptr || cancel == nullptr) return "exports missing";
    bool watched = true;
    std::thread other([&] {
        watched = pcsc->WaitForBlockedWaits(1, kWatcherWaitMs);
        if (watched) end_wait(c.left, *pcsc, cancel);
        else cancel();
    });
    char names[1024] = {};
    ULONG size = sizeof(names), event = 0;
    const ULONG answer = wait(names, &size, &event);
    other.join();
    if (!watched) return "the watcher never waited";
    if (answer != c.answer) return "the wait answered " + std::to_string(answer);
    if (c.then_service_gone && !sim_token::StopServiceUntilSought(*pcsc))
        return "the watcher did not look for the service";
    std::fprintf(stderr, "child: the wait answered, unloading\n");
    dlclose(library);
    if (cancel() != SAR_OK) return "the cancel after the unload failed";
    return "";
}

class UnloadAfterWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(UnloadAfterWait, Returns) {
    EXPECT_TRUE(testwait::EndsInChild([] { return wait_then_unload(GetParam()); }));
}

const WaitCase kCases[] = {
    {"WatcherGoesOn", Left::kWatcherGoesOn, SAR_OK, false},
    {"PcscError", Left::kPcscError, SAR_NOT_EVENTERR, false},
    {"ServiceGone", Left::kServiceGone, SAR_OK, false},
    {"PcscErrorThenServiceGone", Left::kPcscError, SAR_NOT_EVENTERR, true},
    {"Cancelled", Left::kCancelled, SAR_NOT_EVENTERR, false},
};

INSTANTIATE_TEST_SUITE_P(States, UnloadAfterWait, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

}  // namespace
