// A host whose exit handler was registered before it loaded the library, as OpenSSL's cleanup is
// for its pkcs11 engine: the handler closes the sessions, finalises and unloads the library while
// the process exits. Each case runs in a fresh process (the library not loaded before it starts),
// with the sanitizers watching the exit.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "pkcs11/tests/support/fake_reader_fixture.h"

namespace {

// What the exit handler needs; made once in the child and never freed.
struct LateHost {
    p11test::Pkcs11Host host;
    CK_SLOT_ID slot = 0;
    bool unload = false;
    std::shared_ptr<platform::FakePcsc> pcsc = std::make_shared<platform::FakePcsc>();
    platform::ScopedPcscApi scope{pcsc};
    sim_token::SimToken token;
};

LateHost* late = nullptr;

void expect_rv(const char* call, CK_RV got, CK_RV wanted) {
    if (got == wanted) return;
    fprintf(stderr, "%s answered 0x%lx, not 0x%lx\n", call, static_cast<unsigned long>(got),
            static_cast<unsigned long>(wanted));
    _exit(2);
}

void late_calls() {
    CK_FUNCTION_LIST* f = late->host.f;
    expect_rv("C_CloseAllSessions", f->C_CloseAllSessions(late->slot), CKR_OK);
    expect_rv("C_Finalize", f->C_Finalize(nullptr), CKR_OK);
    // After finalisation every call but C_Initialize and the function lists is not initialised.
    CK_ULONG count = 0;
    expect_rv("C_GetSlotList after C_Finalize", f->C_GetSlotList(CK_TRUE, nullptr, &count),
              CKR_CRYPTOKI_NOT_INITIALIZED);
    expect_rv("C_CloseAllSessions after C_Finalize", f->C_CloseAllSessions(late->slot), CKR_CRYPTOKI_NOT_INITIALIZED);
    CK_SLOT_INFO info;
    expect_rv("C_GetSlotInfo after C_Finalize", f->C_GetSlotInfo(late->slot, &info), CKR_CRYPTOKI_NOT_INITIALIZED);
    expect_rv("C_Finalize again", f->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    fprintf(stderr, "late calls answered\n");
    if (late->unload) late->host.unload();
}

// Sets up the simulated token (the machine, made before the host starts), registers the handler,
// loads the library, logs in and exits.
void run_host(bool unload) {
    late = new LateHost;
    late->unload = unload;
    late->token.load_profile_text(p11test::brio_profile());
    if (atexit(late_calls) != 0) _exit(3);
    late->host.load();
    if (late->host.f == nullptr) _exit(4);
    expect_rv("C_Initialize", late->host.f->C_Initialize(nullptr), CKR_OK);
    const char* reader = "Runmoor Velka BrioC 00 00";
    late->pcsc->AddReader(reader);
    late->pcsc->InsertCard(reader, [](const std::vector<BYTE>& apdu) { return late->token.transmit(apdu); });
    const std::vector<CK_SLOT_ID> slots = late->host.slots(CK_TRUE);
    if (slots.size() != 1) _exit(5);
    late->slot = slots[0];
    CK_SESSION_HANDLE session = late->host.open(late->slot);
    expect_rv("C_Login", late->host.login(session, CKU_USER, "123456"), CKR_OK);
    exit(0);
}

class ExitHandler : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(ExitHandler, ClosesFinalisesAndAnswersNotInitialisedAfterwards) {
    EXPECT_EXIT(run_host(GetParam()), ::testing::ExitedWithCode(0), "late calls answered");
}

INSTANTIATE_TEST_SUITE_P(Unload, ExitHandler, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "ThenUnloads" : "StaysLoaded"; });

// An exit handler that unloads the library without C_Finalize while its slot-event worker runs, the
// handler registered before or after the load: a token then comes, the worker follows it through the
// library's code and its watcher waits again, while the rest of the exit runs.
constexpr int kWatcherWaitMs = 30000;

void unload_under_the_worker() {
    late->host.unload();
    const char* reader = "Runmoor Velka BrioC 00 00";
    late->pcsc->AddReader(reader);
    late->pcsc->InsertCard(reader, [](const std::vector<BYTE>& apdu) { return late->token.transmit(apdu); });
    if (!late->pcsc->WaitForBlockedWaits(1, kWatcherWaitMs)) {
        fprintf(stderr, "the worker's watcher did not wait again\n");
        _exit(6);
    }
    fprintf(stderr, "the worker followed the token\n");
}

void run_host_with_worker(bool handler_first) {
    late = new LateHost;
    late->token.load_profile_text(p11test::brio_profile());
    if (handler_first && atexit(unload_under_the_worker) != 0) _exit(3);
    late->host.load();
    if (late->host.f == nullptr) _exit(4);
    expect_rv("C_Initialize", late->host.f->C_Initialize(nullptr), CKR_OK);
    CK_SLOT_ID slot = 0;
    expect_rv("C_WaitForSlotEvent", late->host.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    if (!late->pcsc->WaitForBlockedWaits(1, kWatcherWaitMs)) _exit(5);
    if (!handler_first && atexit(unload_under_the_worker) != 0) _exit(3);
    exit(0);
}

class ExitHandlerWithWorker : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(ExitHandlerWithWorker, UnloadWithoutFinalizeLeavesTheWorkerFollowingTokens) {
    EXPECT_EXIT(run_host_with_worker(GetParam()), ::testing::ExitedWithCode(0), "the worker followed the token");
}

INSTANTIATE_TEST_SUITE_P(Handler, ExitHandlerWithWorker, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "RegisteredBeforeTheLoad" : "RegisteredAfterTheLoad";
                         });

}  // namespace
