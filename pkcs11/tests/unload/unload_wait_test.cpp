// dlclose without C_Finalize while the slot-event worker has been started, in each state it may be
// in: just started (its first queue may come during the unload), its wait running, its wait ended
// by a PC/SC error, the PC/SC service gone (after either); and after C_Finalize. The dlclose returns
// at once and leaves the library answering: C_Finalize through the function list taken before it
// ends the worker. Each runs in a fresh process (a child after fork() gets no worker), so that a call
// that never returns fails the test at the deadline.
#include <string>

#include "platform/window.h"
#include "pkcs11/tests/support/fake_reader_fixture.h"
#include "testing/token/FakeReaderToken.h"
#include "testing/wait/InChild.h"

namespace {

const char* kReader = "Runmoor Velka BrioC 00 00";
constexpr int kWatcherWaitMs = 30000;

enum class Left { kJustStarted, kWaitRunning, kPcscError, kServiceGone, kPcscErrorThenServiceGone, kFinalized };

struct WorkerCase {
    const char* name;
    Left left;
};

// The watcher reports its end; the worker's wait answers it, destroys its window and ends.
bool end_worker_by_pcsc_error(platform::FakePcsc& pcsc) {
    pcsc.FailNext(platform::FakePcsc::Call::GetStatusChange, SCARD_F_INTERNAL_ERROR);
    return testwait::WaitUntil([] { return FindWindowA(nullptr, nullptr) == nullptr; });
}

// Brings the worker into the state; false when it does not get there.
bool leave_worker(Left left, platform::FakePcsc& pcsc, const p11test::Pkcs11Host& host) {
    switch (left) {
        case Left::kJustStarted:
        case Left::kWaitRunning: return true;
        case Left::kPcscError: return end_worker_by_pcsc_error(pcsc);
        case Left::kServiceGone: return sim_token::StopServiceUntilSought(pcsc);
        case Left::kPcscErrorThenServiceGone:
            return end_worker_by_pcsc_error(pcsc) && sim_token::StopServiceUntilSought(pcsc);
        case Left::kFinalized: return host.f->C_Finalize(nullptr) == CKR_OK;
    }
    return false;
}

std::string start_worker_then_unload(const WorkerCase& c) {
    sim_token::FakeReaderToken reader(kReader, p11test::brio_profile());
    auto& pcsc = reader.pcsc;
    p11test::Pkcs11Host host;
    host.load();
    if (host.f == nullptr) return "not loaded";
    if (host.f->C_Initialize(nullptr) != CKR_OK || host.slots(CK_TRUE).size() != 1u) return "no slot";
    CK_SLOT_ID slot = 0;
    if (host.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr) != CKR_NO_EVENT) return "an event at the start";
    if (c.left != Left::kJustStarted && !pcsc->WaitForBlockedWaits(1, kWatcherWaitMs))
        return "the worker's watcher never waited";
    if (!leave_worker(c.left, *pcsc, host)) return "the worker did not get into the state";
    std::fprintf(stderr, "child: unloading\n");
    CK_FUNCTION_LIST* const kept = host.f;
    host.unload();
    const CK_RV finalized = kept->C_Finalize(nullptr);
    const CK_RV wanted = c.left == Left::kFinalized ? CKR_CRYPTOKI_NOT_INITIALIZED : CKR_OK;
    if (finalized != wanted) return "C_Finalize after the unload answered " + std::to_string(finalized);
    return "";
}

class UnloadWithWorker : public ::testing::TestWithParam<WorkerCase> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(UnloadWithWorker, Returns) {
    EXPECT_EXIT(testwait::EndFreshChild([] { return start_worker_then_unload(GetParam()); }),
                ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(States, UnloadWithWorker,
                         ::testing::Values(WorkerCase{"JustStarted", Left::kJustStarted},
                                           WorkerCase{"WaitRunning", Left::kWaitRunning},
                                           WorkerCase{"PcscError", Left::kPcscError},
                                           WorkerCase{"ServiceGone", Left::kServiceGone},
                                           WorkerCase{"PcscErrorThenServiceGone", Left::kPcscErrorThenServiceGone},
                                           WorkerCase{"Finalized", Left::kFinalized}),
                         [](const ::testing::TestParamInfo<WorkerCase>& info) { return std::string(info.param.name); });

}  // namespace
