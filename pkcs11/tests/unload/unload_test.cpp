// Unloading the library while its slot-event worker has been started: after C_Finalize, and
// without it (the unload stops the worker). The sanitizers check that nothing is used after it
// is gone. Loads and unloads in cycles give back what each load took.
#include <chrono>
#include <thread>

#include "pkcs11/tests/support/fake_reader_fixture.h"
#include "testing/held/ProcessHeld.h"

namespace {

class Unload : public ::testing::Test {
protected:
    void run_and_unload(bool finalize) {
        p11test::Pkcs11Host host;
        host.load();
        ASSERT_EQ(host.f->C_Initialize(nullptr), CKR_OK);
        pcsc->AddReader("Runmoor Velka BrioC 00 00");
        token.load_profile_text(p11test::brio_profile());
        pcsc->InsertCard("Runmoor Velka BrioC 00 00", [this](const std::vector<BYTE>& apdu) { return token.transmit(apdu); });
        ASSERT_EQ(host.slots(CK_TRUE).size(), 1u);
        CK_SLOT_ID slot = 0;
        EXPECT_EQ(host.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
        ASSERT_TRUE(pcsc->WaitForBlockedWaits(1, 5000));
        CK_SESSION_HANDLE session = host.open(0);
        EXPECT_EQ(host.login(session, CKU_USER, "123456"), CKR_OK);
        if (finalize) {
            EXPECT_EQ(host.f->C_Finalize(nullptr), CKR_OK);
        }
        host.unload();
        pcsc->RemoveReader("Runmoor Velka BrioC 00 00");
    }

    platform::ScopedVirtualClock clock;
    std::shared_ptr<platform::FakePcsc> pcsc = std::make_shared<platform::FakePcsc>();
    platform::ScopedPcscApi scope{pcsc};
    sim_token::SimToken token;
};

TEST_F(Unload, AfterFinalizeWithTheWorkerStarted) { run_and_unload(true); }

TEST_F(Unload, WithoutFinalizeTheUnloadStopsTheWorker) { run_and_unload(false); }

// Load, C_Initialize, the slot list, C_Finalize, unload, as a host that unloads its modules does.
TEST_F(Unload, EachLoadGivesBackItsDescriptorsThreadsAndKernelObjects) {
    pcsc->AddReader("Runmoor Velka BrioC 00 00");
    token.load_profile_text(p11test::brio_profile());
    pcsc->InsertCard("Runmoor Velka BrioC 00 00", [this](const std::vector<BYTE>& apdu) { return token.transmit(apdu); });
    auto cycle = [] {
        p11test::Pkcs11Host host;
        host.load();
        ASSERT_EQ(host.f->C_Initialize(nullptr), CKR_OK);
        EXPECT_EQ(host.slots(CK_TRUE).size(), 1u);
        EXPECT_EQ(host.f->C_Finalize(nullptr), CKR_OK);
        host.unload();
        EXPECT_EQ(dlopen(PKCS11_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "still mapped after dlclose";
    };
    EXPECT_TRUE(testheld::StaysFlat(100, cycle));
    pcsc->RemoveReader("Runmoor Velka BrioC 00 00");
}

}  // namespace
