// Unloading the library after its slot-event worker has been started, after C_Finalize and without
// it. The library is resident: a dlclose leaves it mapped with its state and its worker, a later
// dlopen finds the same instance, and load cycles hold no more descriptors, threads and kernel
// objects than the first loads. The sanitizers check that nothing is used after it is freed.
#include "pkcs11/tests/support/fake_reader_fixture.h"
#include "testing/held/ProcessHeld.h"
#include "testing/wait/WaitUntil.h"

namespace {

const char* kReader = "Runmoor Velka BrioC 00 00";
const char* kSecondReader = "Runmoor Velka BrioC 01 00";
constexpr int kWatcherWaitMs = 30000;

bool mapped() {
    void* library = dlopen(PKCS11_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr) dlclose(library);
    return library != nullptr;
}

class Unload : public ::testing::Test {
protected:
    // The library keeps the tokens of earlier tests: the present slots once they are n (its liveness
    // check looks again as the clock goes on).
    size_t slots_becoming(const p11test::Pkcs11Host& host, size_t n) {
        size_t now = 0;
        testwait::WaitUntil([&] {
            now = host.slots(CK_TRUE).size();
            if (now == n) return true;
            clock->Advance(4000);
            return false;
        });
        return now;
    }

    void plug(const char* reader, sim_token::SimToken& into) {
        into.load_profile_text(p11test::brio_profile());
        pcsc->AddReader(reader);
        pcsc->InsertCard(reader, [&into](const std::vector<BYTE>& apdu) { return into.transmit(apdu); });
    }

    // Loads and initialises the library with a token, starts the worker and logs a session in.
    CK_SESSION_HANDLE start(p11test::Pkcs11Host& host) {
        host.load();
        EXPECT_EQ(host.f->C_Initialize(nullptr), CKR_OK);
        plug(kReader, token);
        EXPECT_EQ(slots_becoming(host, 1), 1u);
        CK_SLOT_ID slot = 0;
        EXPECT_EQ(host.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
        EXPECT_TRUE(pcsc->WaitForBlockedWaits(1, kWatcherWaitMs)) << "the worker's watcher never waited";
        CK_SLOT_ID present = 0;
        CK_ULONG count = 1;
        EXPECT_EQ(host.f->C_GetSlotList(CK_TRUE, &present, &count), CKR_OK);
        CK_SESSION_HANDLE session = host.open(present);
        EXPECT_EQ(host.login(session, CKU_USER, "123456"), CKR_OK);
        return session;
    }

    platform::ScopedVirtualClock clock;
    std::shared_ptr<platform::FakePcsc> pcsc = std::make_shared<platform::FakePcsc>();
    platform::ScopedPcscApi scope{pcsc};
    sim_token::SimToken token;
    sim_token::SimToken second_token;
};

TEST_F(Unload, AfterFinalizeWithTheWorkerStarted) {
    p11test::Pkcs11Host host;
    start(host);
    EXPECT_EQ(host.f->C_Finalize(nullptr), CKR_OK);
    host.unload();
    EXPECT_TRUE(mapped()) << "unmapped by dlclose";
    pcsc->RemoveReader(kReader);
}

// Without C_Finalize the worker goes on after the dlclose and reports a token that comes; the next
// load finds the same function list, still initialised, with the session still logged in.
TEST_F(Unload, WithoutFinalizeTheWorkerAndTheSessionsStay) {
    p11test::Pkcs11Host host;
    const CK_SESSION_HANDLE session = start(host);
    CK_FUNCTION_LIST* const kept = host.f;
    void* const handle = host.module;
    CK_SLOT_ID slot = 0;
    while (kept->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr) == CKR_OK) {
    }
    host.unload();
    EXPECT_TRUE(mapped()) << "unmapped by dlclose";

    plug(kSecondReader, second_token);
    const bool reported =
        testwait::WaitUntil([&] { return kept->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr) == CKR_OK; });
    EXPECT_TRUE(reported) << "the worker reported no event";

    p11test::Pkcs11Host again;
    again.load();
    EXPECT_EQ(again.module, handle);
    EXPECT_EQ(again.f, kept);
    EXPECT_EQ(again.f->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    CK_SESSION_INFO info{};
    EXPECT_EQ(again.f->C_GetSessionInfo(session, &info), CKR_OK);
    EXPECT_EQ(info.state, static_cast<CK_STATE>(CKS_RW_USER_FUNCTIONS));
    EXPECT_EQ(again.f->C_Finalize(nullptr), CKR_OK);
    again.unload();
    pcsc->RemoveReader(kSecondReader);
    pcsc->RemoveReader(kReader);
}

// Load, C_Initialize, the slot list, C_Finalize, unload, as a host that unloads its modules does.
TEST_F(Unload, LoadCyclesStayFlat) {
    plug(kReader, token);
    auto cycle = [this] {
        p11test::Pkcs11Host host;
        host.load();
        ASSERT_EQ(host.f->C_Initialize(nullptr), CKR_OK);
        EXPECT_EQ(slots_becoming(host, 1), 1u);
        EXPECT_EQ(host.f->C_Finalize(nullptr), CKR_OK);
        host.unload();
        EXPECT_TRUE(mapped()) << "unmapped by dlclose";
    };
    EXPECT_TRUE(testheld::StaysFlat(100, cycle));
    pcsc->RemoveReader(kReader);
}

}  // namespace
