// Slots and slot events over the fake PC/SC table: virtual slots, slot IDs, pending events with
// and without blocking, and C_Finalize ending a blocking wait.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/kernel.h"
#include "platform/window.h"
#include "pkcs11/tests/support/fake_reader_fixture.h"

namespace {

using Slots = p11test::FakeReaderTest;

TEST_F(Slots, WithoutTokenFourVirtualSlots) {
    CK_ULONG count = 0;
    EXPECT_EQ(h.f->C_GetSlotList(CK_FALSE, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    ASSERT_EQ(h.f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 4u);
    CK_SLOT_ID ids[10];
    count = 2;
    EXPECT_EQ(h.f->C_GetSlotList(CK_FALSE, ids, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 4u);
    count = 10;
    ASSERT_EQ(h.f->C_GetSlotList(CK_FALSE, ids, &count), CKR_OK);
    EXPECT_EQ(count, 4u);
    for (CK_ULONG i = 0; i < 4; ++i) EXPECT_EQ(ids[i], i);
    EXPECT_TRUE(h.slots(CK_TRUE).empty());
    CK_SLOT_INFO info;
    ASSERT_EQ(h.f->C_GetSlotInfo(7, &info), CKR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.slotDescription), 64), "Virtual Slot 7" + std::string(50, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.manufacturerID), 32), std::string(32, ' '));
    EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(CKF_REMOVABLE_DEVICE | CKF_HW_SLOT));
    EXPECT_EQ(h.f->C_GetSlotInfo(7, nullptr), CKR_ARGUMENTS_BAD);
    CK_TOKEN_INFO token;
    EXPECT_EQ(h.f->C_GetTokenInfo(0, &token), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(h.f->C_CloseAllSessions(0), CKR_DEVICE_REMOVED);
}

TEST_F(Slots, SlotIdsMechanismsAndHiddenTokens) {
    plug(0);
    plug(1, p11test::brio_profile("another"));
    plug(2);
    EXPECT_EQ(h.slots(CK_FALSE), (std::vector<CK_SLOT_ID>{0, 1}));
    CK_SLOT_INFO info;
    ASSERT_EQ(h.f->C_GetSlotInfo(1, &info), CKR_OK);
    EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | CKF_TOKEN_PRESENT));
    CK_ULONG count = 0;
    ASSERT_EQ(h.f->C_GetMechanismList(0, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 47u);
    std::vector<CK_MECHANISM_TYPE> types(count);
    count = 46;
    EXPECT_EQ(h.f->C_GetMechanismList(0, types.data(), &count), CKR_BUFFER_TOO_SMALL);
    ASSERT_EQ(h.f->C_GetMechanismList(0, types.data(), &count), CKR_OK);
    EXPECT_EQ(types.front(), static_cast<CK_MECHANISM_TYPE>(CKM_RSA_PKCS_KEY_PAIR_GEN));
    EXPECT_EQ(types.back(), 0x83000403u);
    CK_MECHANISM_INFO mech;
    ASSERT_EQ(h.f->C_GetMechanismInfo(0, CKM_AES_CBC_PAD, &mech), CKR_OK);
    EXPECT_EQ(mech.ulMinKeySize, 16u);
    EXPECT_EQ(mech.ulMaxKeySize, 32u);
    EXPECT_EQ(mech.flags, 0x60301u);
    EXPECT_EQ(h.f->C_GetMechanismInfo(0, CKM_SHA384, &mech), CKR_MECHANISM_INVALID);
    EXPECT_EQ(h.f->C_GetMechanismInfo(9, CKM_SHA_1, &mech), CKR_SLOT_ID_INVALID);
    // The token of slot 0 leaves; the next token takes the free slot 0 again.
    unplug(0);
    EXPECT_EQ(slots_becoming({1}), (std::vector<CK_SLOT_ID>{1}));
    plug(0);
    EXPECT_EQ(slots_becoming({1, 0}), (std::vector<CK_SLOT_ID>{1, 0}));
}

TEST_F(Slots, EventsWithoutBlocking) {
    plug(0);
    ASSERT_EQ(h.slots(CK_TRUE).size(), 1u);
    CK_SLOT_ID slot = 99;
    EXPECT_EQ(h.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    ASSERT_TRUE(pcsc->WaitForBlockedWaits(1, kDeadlineMs));
    plug(1);
    ASSERT_EQ(next_event(&slot), CKR_OK);
    EXPECT_EQ(slot, 1u);
    EXPECT_EQ(h.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    unplug(0);
    ASSERT_EQ(next_event(&slot), CKR_OK);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(h.slots(CK_TRUE), (std::vector<CK_SLOT_ID>{1}));
}

// A blocking wait on its own thread; the test takes its result once it has returned. A wait still
// blocked at the end is ended by a finalize, so that its thread can be joined.
class BlockingWait {
public:
    explicit BlockingWait(CK_FUNCTION_LIST* f) : f_(f), thread_([this] {
        rv = f_->C_WaitForSlotEvent(0, &slot, nullptr);
        returned = true;
    }) {}
    ~BlockingWait() {
        if (!returned) {
            f_->C_Initialize(nullptr);
            f_->C_Finalize(nullptr);
        }
        thread_.join();
    }
    std::atomic<bool> returned{false};
    CK_RV rv = CKR_GENERAL_ERROR;
    CK_SLOT_ID slot = 99;

private:
    CK_FUNCTION_LIST* f_;
    std::thread thread_;
};

TEST_F(Slots, BlockingWaitAndFinalize) {
    CK_SLOT_ID slot = 99;
    EXPECT_EQ(h.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    ASSERT_TRUE(pcsc->WaitForBlockedWaits(1, kDeadlineMs));
    {
        BlockingWait wait(h.f);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        plug(2);
        ASSERT_TRUE(poll_until([&] { return wait.returned.load(); })) << "no event for the inserted token";
        EXPECT_EQ(wait.rv, CKR_OK);
        EXPECT_EQ(wait.slot, 0u);
    }
    // C_Finalize in another thread ends a blocking wait.
    BlockingWait wait(h.f);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(wait.returned);
    EXPECT_EQ(h.f->C_Finalize(nullptr), CKR_OK);
    ASSERT_TRUE(poll_until([&] { return wait.returned.load(); }));
    EXPECT_EQ(wait.rv, CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(h.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    ASSERT_EQ(h.f->C_Initialize(nullptr), CKR_OK);
}

// A blocking wait that begins while C_Finalize is still stopping the worker ends with that finalize:
// the worker is kept waiting for a library lock held here, so the wait starts before the finalize
// ends; the token is gone again before the worker looks, so no event is pending.
TEST_F(Slots, WaitBegunDuringFinalizeEnds) {
    CK_SLOT_ID slot = 99;
    EXPECT_EQ(h.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    ASSERT_TRUE(pcsc->WaitForBlockedWaits(1, kDeadlineMs));
    HANDLE lock = CreateMutexA(nullptr, FALSE, "Global\\BrioPkcs11Mutex_duvudeva");
    ASSERT_NE(lock, nullptr);
    ASSERT_EQ(WaitForSingleObject(lock, INFINITE), WAIT_OBJECT_0);
    plug(1);
    EXPECT_TRUE(pcsc->WaitForBlockedWaits(1, kDeadlineMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the worker reaches the lock
    unplug(1);
    std::atomic<bool> finalized{false};
    std::thread finalizer([&] {
        EXPECT_EQ(h.f->C_Finalize(nullptr), CKR_OK);
        finalized = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        BlockingWait wait(h.f);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ReleaseMutex(lock);
        CloseHandle(lock);
        EXPECT_TRUE(poll_until([&] { return finalized && wait.returned; }));
        finalizer.join();
        EXPECT_EQ(wait.rv, CKR_CRYPTOKI_NOT_INITIALIZED);
    }
    ASSERT_EQ(h.f->C_Initialize(nullptr), CKR_OK);
}

// Each initialize starts a slot-event thread that waits through a device-event window; finalize
// ends it, and with it the thread's queue, window and window class.
TEST_F(Slots, InitializeFinalizeCyclesLeaveNoQueueClassOrWindow) {
    using namespace platform::window;
    auto cycle = [&] {
        EXPECT_EQ(h.f->C_Finalize(nullptr), CKR_OK);
        ASSERT_EQ(h.f->C_Initialize(nullptr), CKR_OK);
        CK_SLOT_ID slot = 99;
        EXPECT_EQ(h.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
        EXPECT_TRUE(pcsc->WaitForBlockedWaits(1, kDeadlineMs)) << "the slot-event thread did not wait";
    };
    // The first cycle also takes over what a thread of an earlier test left to the next waiter.
    cycle();
    const size_t queues = QueueCount(), classes = ClassCount(), windows = WindowCount();
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        cycle();
    }
    EXPECT_EQ(QueueCount(), queues);
    EXPECT_EQ(ClassCount(), classes);
    EXPECT_EQ(WindowCount(), windows);
}

}  // namespace
