// Slots known from C_Initialize and a quick C_Finalize, through pcscd with the issued token: a slot ID
// the slot list would give is accepted right after C_Initialize (in a process that just loaded the
// module, in fork children, in the workers of a pre-forking server), the slot list and the worker
// that follow list nothing again, and C_Finalize ends the slot-event worker without waiting out a pause.
#include <dlfcn.h>

#include <p11-kit/pkcs11.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "pkcs11/tests/e2e_fork/basic_token_suite.h"
#include "pkcs11/tests/e2e_fork/forked_children.h"
#include "pkcs11/tests/e2e_fork/pkcs11_fork_host.h"
#include "testing/child/QuietThreads.h"
#include "testing/pcsc/SimTokenReader.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kChildLimit{30};
constexpr int kServerWorkers = 8;
// A bound a loaded machine keeps; the benchmark shows the real figure (a few milliseconds).
constexpr auto kFinalizeBound = std::chrono::milliseconds(50);

std::string hex(CK_RV rv) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%lX", rv);
    return text;
}

CK_FUNCTION_LIST* function_list(void* module) {
    auto get_list = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST* f = nullptr;
    if (get_list == nullptr || get_list(&f) != CKR_OK) return nullptr;
    return f;
}

// Slot 0 used right after C_Initialize, before any slot list.
std::string use_slot_zero_after_initialize(CK_FUNCTION_LIST* f) {
    if (f == nullptr) return "no function list";
    if (CK_RV rv = f->C_Initialize(nullptr); rv != CKR_OK) return "C_Initialize " + hex(rv);
    std::string fault;
    CK_SLOT_INFO slot_info{};
    CK_TOKEN_INFO token_info{};
    CK_SESSION_HANDLE session = 0;
    if (CK_RV rv = f->C_GetSlotInfo(0, &slot_info); rv != CKR_OK)
        fault = "C_GetSlotInfo " + hex(rv);
    else if (!(slot_info.flags & CKF_TOKEN_PRESENT))
        fault = "C_GetSlotInfo: no token present in slot 0";
    else if (CK_RV rv = f->C_GetTokenInfo(0, &token_info); rv != CKR_OK)
        fault = "C_GetTokenInfo " + hex(rv);
    else if (CK_RV rv = f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session); rv != CKR_OK)
        fault = "C_OpenSession " + hex(rv);
    else if (CK_RV rv = f->C_CloseSession(session); rv != CKR_OK)
        fault = "C_CloseSession " + hex(rv);
    CK_RV rv = f->C_Finalize(nullptr);
    if (fault.empty() && rv != CKR_OK) fault = "C_Finalize " + hex(rv);
    return fault;
}

class KnownSlots : public forktest::BasicTokenSuite<::testing::Test> {
protected:
    static void* module() {
        static void* handle = dlopen(PKCS11_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        return handle;
    }

    static forktest::ChildCounts children(int count, const std::function<std::string()>& scenario) {
        // In the sanitizer build one child at a time (see forking_hosts_test.cpp).
        return forktest::ForkedChildren::run(count, testchild::kAllocatorForksUnsafely ? 1 : 4, kChildLimit, scenario);
    }
};

// First in the program (its own CTest entry): the module is not loaded yet, and the child loads it.
TEST_F(KnownSlots, AProcessThatJustLoadedTheModuleOpensSlotZeroAfterInitialize) {
    const bool loaded_before = dlopen(PKCS11_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr;
    const forktest::ChildCounts counts = children(1, [] {
        return use_slot_zero_after_initialize(function_list(dlopen(PKCS11_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)));
    });
    EXPECT_EQ(counts.ended_well, 1) << "the child's output says why (module loaded before: " << loaded_before << ")";
}

TEST_F(KnownSlots, AForkChildOpensSlotZeroAfterInitialize) {
    forktest::Pkcs11ForkHost host(module());
    ASSERT_EQ(host.prepare(reader_->reader_name(0)), "");
    const forktest::ChildCounts counts = children(1, [&] { return use_slot_zero_after_initialize(host.functions()); });
    host.finish();
    EXPECT_EQ(counts.ended_well, 1) << "the child's output says why";
}

TEST_F(KnownSlots, EveryWorkerOfAPreForkingServerSignsOnTheParentsSlotId) {
    forktest::Pkcs11ForkHost host(module());
    ASSERT_EQ(host.prepare(reader_->reader_name(0)), "");
    const forktest::ChildCounts counts = children(kServerWorkers, [&] { return host.child_on_parent_slot(); });
    EXPECT_EQ(host.sign_with_first_handle(), "");
    host.finish();
    EXPECT_EQ(counts.hung, 0);
    EXPECT_EQ(counts.ended_well, kServerWorkers) << "workers that did not sign (their output says why)";
}

// The slots C_Initialize made known serve the slot list and the worker's start that follow.
TEST_F(KnownSlots, TheSlotListAndTheWorkersStartAfterASlotCallSendNothingToTheToken) {
    CK_FUNCTION_LIST* f = function_list(module());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_SLOT_INFO slot_info{};
    ASSERT_EQ(f->C_GetSlotInfo(0, &slot_info), CKR_OK);
    EXPECT_TRUE(slot_info.flags & CKF_TOKEN_PRESENT);
    const size_t after_initialize = reader_->token(0).command_count();
    CK_SLOT_ID slots[4];
    CK_ULONG count = 4;
    EXPECT_EQ(f->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    // C_Finalize joins the worker the slot list started, after its first scan.
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(reader_->token(0).command_count(), after_initialize) << "APDUs sent after the slot scan";
}

// C_Finalize right after a sign, and once the worker is in its wait for device events.
TEST_F(KnownSlots, FinalizeAfterASignReturnsQuickly) {
    for (const auto pause : {std::chrono::milliseconds(0), std::chrono::milliseconds(300)}) {
        forktest::Pkcs11ForkHost host(module());
        ASSERT_EQ(host.prepare(reader_->reader_name(0)), "");
        std::this_thread::sleep_for(pause);
        const Clock::time_point start = Clock::now();
        host.finish();
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        EXPECT_LT(took, kFinalizeBound) << "C_Finalize " << pause.count() << " ms after the sign took "
                                        << took.count() << " us";
    }
}

}  // namespace
