// A host's exit handler unloads the library while its device watcher goes on after an answered wait,
// the handler registered before or after the load; then a card comes, and the watcher answers it and
// waits again. A challenge still kept for the host when it exits ends with the exit handlers, and one
// that a later exit handler asks for keeps no card. Each case runs in a fresh process, with the
// sanitizers watching the exit.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <openssl/crypto.h>

#include "platform/pcsc_fake.h"
#include "skf/include/tokensuite/skf.h"
#include "testing/token/FakeReaderToken.h"
#include "testing/wait/InChild.h"

namespace {

const char* kReader = "Runmoor Velka BrioC 00 00";
const char* kProfile = "label = Velka Device\nserial = VD0001\noem_text = duvudeva\n";
constexpr int kWatcherWaitMs = 30000;

// What the exit handler needs; made once in the child and never freed.
struct LateHost {
    sim_token::FakeReaderToken reader{kReader, kProfile};
    void* library = nullptr;
};

LateHost* late = nullptr;

void unload_then_insert() {
    dlclose(late->library);
    late->reader.insert();
    if (!late->reader.pcsc->WaitForBlockedWaits(1, kWatcherWaitMs)) {
        fprintf(stderr, "the watcher did not wait again\n");
        _exit(2);
    }
    fprintf(stderr, "the watcher answered the card\n");
}

// Loads the library, has a wait answer a card's removal and exits; returns only what went wrong.
std::string run_host(bool handler_first) {
    late = new LateHost;
    auto& pcsc = late->reader.pcsc;
    if (handler_first && atexit(unload_then_insert) != 0) return "no exit handler";
    late->library = dlopen(VELKA_BRIO_PCSC_PATH, RTLD_NOW | RTLD_LOCAL);
    if (late->library == nullptr) return dlerror();
    auto wait = reinterpret_cast<decltype(&SKF_WaitForDevEvent)>(dlsym(late->library, "SKF_WaitForDevEvent"));
    auto cancel =
        reinterpret_cast<decltype(&SKF_CancelWaitForDevEvent)>(dlsym(late->library, "SKF_CancelWaitForDevEvent"));
    if (wait == nullptr || cancel == nullptr) return "exports missing";
    bool watched = true;
    std::thread remover([&] {
        watched = pcsc->WaitForBlockedWaits(1, kWatcherWaitMs);
        if (watched) pcsc->RemoveCard(kReader);
        else cancel();
    });
    char names[1024] = {};
    ULONG size = sizeof(names), event = 0;
    const ULONG answer = wait(names, &size, &event);
    remover.join();
    if (!watched) return "the watcher never waited";
    if (answer != SAR_OK || event != 2) return "the wait answered " + std::to_string(answer);
    if (!handler_first && atexit(unload_then_insert) != 0) return "no exit handler";
    exit(0);
}

class ExitHandlerUnload : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(ExitHandlerUnload, LeavesTheWatcherAnswering) {
    EXPECT_EXIT(testwait::EndFreshChild([] { return run_host(GetParam()); }), ::testing::ExitedWithCode(0),
                "the watcher answered the card");
}

INSTANTIATE_TEST_SUITE_P(Handler, ExitHandlerUnload, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "RegisteredBeforeTheLoad" : "RegisteredAfterTheLoad";
                         });

// What the late exit handler needs: the token, the library's call and the connection.
struct ChallengeHost {
    sim_token::FakeReaderToken reader{kReader, kProfile};
    decltype(&SKF_GenRandom) random = nullptr;
    DEVHANDLE device = nullptr;
    int ended_after_call = 0;
};

ChallengeHost* challenger = nullptr;

int transactions_ended() { return challenger->reader.pcsc->Calls(platform::FakePcsc::Call::EndTransaction); }

// Registered before the load, so it runs after the library's own exit handler.
void late_challenge() {
    if (transactions_ended() == challenger->ended_after_call) {
        fprintf(stderr, "the kept challenge outlived the exit handlers\n");
        _exit(3);
    }
    const int before = transactions_ended();
    BYTE challenge[8];
    if (challenger->random(challenger->device, challenge, sizeof(challenge)) != SAR_OK) _exit(4);
    if (transactions_ended() == before) {
        fprintf(stderr, "a challenge asked for after the exit handler kept the card\n");
        _exit(5);
    }
    fprintf(stderr, "no card kept past the exit handlers\n");
}

std::string run_challenge_host() {
    challenger = new ChallengeHost;
    // The token's OpenSSL registers its own exit cleanup first, so that it runs after the late handler.
    if (OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr) != 1 || atexit(late_challenge) != 0) return "no exit handler";
    void* library = dlopen(VELKA_BRIO_PCSC_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return dlerror();
    auto enumerate = reinterpret_cast<decltype(&SKF_EnumDev)>(dlsym(library, "SKF_EnumDev"));
    auto connect = reinterpret_cast<decltype(&SKF_ConnectDev)>(dlsym(library, "SKF_ConnectDev"));
    challenger->random = reinterpret_cast<decltype(&SKF_GenRandom)>(dlsym(library, "SKF_GenRandom"));
    if (enumerate == nullptr || connect == nullptr || challenger->random == nullptr) return "exports missing";
    char names[1024] = {};
    ULONG size = sizeof(names);
    if (enumerate(TRUE, names, &size) != SAR_OK || connect(names, &challenger->device) != SAR_OK) return "no device";
    BYTE challenge[8];
    if (challenger->random(challenger->device, challenge, sizeof(challenge)) != SAR_OK) return "no challenge";
    challenger->ended_after_call = transactions_ended();
    exit(0);
}

TEST(ExitHandlerChallenge, NoCardStaysKeptPastTheExitHandlers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(testwait::EndFreshChild(run_challenge_host), ::testing::ExitedWithCode(0),
                "no card kept past the exit handlers");
}

}  // namespace
