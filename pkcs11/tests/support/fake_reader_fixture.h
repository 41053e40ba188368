// In-process fixture: the library loaded as a host loads it, over the platform's fake PC/SC table
// with simulated tokens as cards, on the virtual clock. Tokens the library still knows from an
// earlier test are dropped at the start of each test.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/pcsc_fake.h"
#include "pkcs11/tests/support/pkcs11_host.h"
#include "testing/token/SimToken.h"

namespace p11test {

// A serial of this process's own: the machine-wide count of a token's logins never meets another
// test program's token.
inline std::string own_serial() { return "BS" + std::to_string(getpid()); }

inline std::string brio_profile(const std::string& oem = "duvudeva", const std::string& extra = "") {
    return "label = Brio Sim\nserial = " + own_serial() + "\noem_text = " + oem + "\n" + extra +
           "[application BrioRSA]\nadmin_pin = 12345678\nuser_pin = 123456\nuser_retries = 3\n";
}

inline Pkcs11Host& shared_host() {
    static Pkcs11Host host;
    if (host.module == nullptr) host.load();
    return host;
}

class FakeReaderTest : public ::testing::Test {
protected:
    static constexpr int kReaders = 3;

    void SetUp() override {
        ASSERT_NE(h.f, nullptr);
        ASSERT_EQ(h.f->C_Initialize(nullptr), CKR_OK);
        drain();
    }
    void TearDown() override {
        for (int i = 0; i < kReaders; ++i) unplug(i);
        drain();
        h.f->C_Finalize(nullptr);
    }

    static std::string reader(int i) { return "Runmoor Velka BrioC 0" + std::to_string(i) + " 00"; }
    void plug(int i, const std::string& profile = brio_profile()) {
        tokens[i].load_profile_text(profile);
        pcsc->AddReader(reader(i));
        pcsc->InsertCard(reader(i), [this, i](const std::vector<BYTE>& apdu) { return tokens[i].transmit(apdu); });
    }
    void unplug(int i) {
        for (const std::string& r : pcsc->Readers())
            if (r == reader(i)) pcsc->RemoveReader(r);
    }
    // Real time the tests grant the library's worker thread to follow the table: generous, as a
    // loaded machine may hold the thread back for seconds; the polls end as soon as it has.
    static constexpr std::chrono::seconds kWorkerDeadline{15};
    static constexpr int kDeadlineMs = 15000;

    // Polls done() every 10 ms until it holds or the deadline passes; true when it held.
    template <class Done>
    static bool poll_until(Done&& done, std::chrono::steady_clock::duration limit = kWorkerDeadline) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The present slots once they equal the expected ones (the worker follows the table on its own
    // thread), or as they are at the deadline.
    std::vector<CK_SLOT_ID> slots_becoming(const std::vector<CK_SLOT_ID>& expected) {
        std::vector<CK_SLOT_ID> now;
        poll_until([&] {
            now = h.slots(CK_TRUE);
            if (now == expected) return true;
            clock->Advance(4000);
            return false;
        });
        return now;
    }
    // Waits until the library knows no token.
    void drain() { EXPECT_TRUE(slots_becoming({}).empty()); }
    // Takes an event, waiting (real time, bounded) for the worker to report one.
    CK_RV next_event(CK_SLOT_ID* slot) {
        CK_RV rv = CKR_NO_EVENT;
        poll_until([&] { return (rv = h.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, slot, nullptr)) != CKR_NO_EVENT; });
        return rv;
    }

    platform::ScopedVirtualClock clock;
    std::shared_ptr<platform::FakePcsc> pcsc = std::make_shared<platform::FakePcsc>();
    platform::ScopedPcscApi scope{pcsc};
    sim_token::SimToken tokens[kReaders];
    Pkcs11Host& h = shared_host();
};

}  // namespace p11test
