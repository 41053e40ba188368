// The PC/SC transport and the base answers of the device interface.
#include <gtest/gtest.h>

#include <thread>

#include "platform/kernel.h"

#include "device_test_kit.h"
#include "skf/device/device_base.h"
#include "skf/device/device_winscard.h"

namespace {

using devtest::DeviceLayerTest;
using platform::FakePcsc;
using Call = FakePcsc::Call;

// GetDevInfo as raw bytes: the four-byte header, then the extended Le 00 00 00. The simulated
// token answers with 290 bytes, status word included, a figure the tests below rely on.
const std::vector<BYTE> kGetDevInfo = {0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};

// A transport with only the operations every transport needs.
class minimal_transport : public skf::device_base {
public:
    int32_t open() override { return 0; }
    int32_t close() override { return 0; }
    int32_t send(const uint8_t*, uint32_t) override { return 0; }
    // Success with no data: the length is set to 0, so the caller never reads an unfilled buffer.
    int32_t receive(uint8_t*, uint32_t* n) override { *n = 0; return 0; }
    int32_t transmit(const uint8_t*, uint32_t, uint8_t*, uint32_t*) override { return 0; }
    const char* path() override { return "minimal"; }
    const char* lock_name() override { return name.c_str(); }
    // The named mutex is built from this: "Global\\" and the name, as the lock test opens it.
    std::string name = "skf-device-test-minimal";
};

TEST(DeviceBase, OperationsATransportLeavesOutGiveTheBaseAnswers) {
    minimal_transport t;
    // Odd start values tell an answer that was written from one left alone: transfer must become
    // 0, out_length must keep its 5.
    uint32_t transfer = 77, out_length = 5;
    uint8_t out[4] = {};
    EXPECT_EQ(t.state(), skf::kDevAnyState);
    EXPECT_EQ(t.set_state(skf::kDevGone), 0);
    // The base accepts a state but does not keep it. A transport that takes part in listing by
    // state has to override both calls.
    EXPECT_EQ(t.state(), skf::kDevAnyState);
    EXPECT_EQ(t.transport_type(), skf::kTransportNone);
    EXPECT_EQ(t.check_removed(), 0);
    EXPECT_EQ(t.os_handle(), 0u);
    EXPECT_EQ(t.query_max_transfer(&transfer), 0);
    EXPECT_EQ(transfer, 0u);
    EXPECT_EQ(t.vendor_control(1), 0);
    EXPECT_EQ(t.exchange_sectors(0x401, 1, 1, 1, 1, 1, nullptr, 0, out, 4, out, &out_length), 0);
    EXPECT_EQ(out_length, 5u);
    // From here on the base answers -1 instead of 0, so a caller can tell that the operation is
    // missing.
    EXPECT_EQ(t.reserved3(1, 2, 3), -1);
    EXPECT_EQ(t.send_ex(out, 16, out, 0), -1);
    EXPECT_EQ(t.receive_ex(out, 16, out, &out_length), -1);
    EXPECT_EQ(t.set_timeout(100), -1);
}

TEST(DeviceBase, LocksHoldTheNamedMutexesAndReleaseThemOnDestruction) {
    auto t = std::make_unique<minimal_transport>();
    EXPECT_EQ(t->lock(1000), 0);
    // A mutex can be taken again by the thread that owns it, but each take needs its own release.
    EXPECT_EQ(t->lock(1000), 0);
    // Opens a second handle to the same system-wide mutex by its name, so the test can watch the
    // lock from outside the transport.
    HANDLE other = CreateMutexA(nullptr, FALSE, "Global\\skf-device-test-minimal");
    ASSERT_NE(other, nullptr);
    // Held twice by this thread: another thread cannot take it.
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(other, 0), static_cast<DWORD>(WAIT_TIMEOUT)); }).join();
    // A name that is part of the held one keeps the held mutex.
    EXPECT_EQ(t->lock_by_name(1000, "skf-device-test-minima"), 0);
    EXPECT_EQ(t->unlock(), 0);
    // The transaction mutex is another mutex: taking it does not wait for the device mutex.
    EXPECT_EQ(t->begin_transaction(0), 0);
    // One unlock does not balance the locks taken above, so the destructor has to release what is
    // left. It must run in the thread that took them, because a mutex can be released only by its
    // owner.
    t.reset();
    std::thread([&] {
        DWORD r = WaitForSingleObject(other, 0);
        // The wait is made in another thread, since the owning thread would get the mutex either
        // way. WAIT_OBJECT_0, not WAIT_ABANDONED, shows a proper release.
        EXPECT_EQ(r, static_cast<DWORD>(WAIT_OBJECT_0));
        ReleaseMutex(other);
    }).join();
    CloseHandle(other);
}

class TransportTest : public DeviceLayerTest {
protected:
    void SetUp() override {
        // The base prepares the layer first; the token is plugged into it afterwards.
        DeviceLayerTest::SetUp();
        plug(devtest::kReaderA, token);
    }
    sim_token::SimToken token{sim_token::Profile::parse(devtest::token_profile("duvudeva"))};
};

// One way for open to fail: the call that fails, its error and how many times in a row, then the
// result, the number of connect calls and the least time open should take.
struct connect_case {
    Call call;
    LONG error;
    int times;
    LONG expected;
    int connects;
    uint64_t waited_ms;
};

// A removed card is tried 10 times with a second of waiting per failure: two failures make 3
// connects and 2000 ms, ten make 10000 ms. A sharing violation is also tried 10 times but without
// waiting, so nine failures still end in success. A stopped service is tried again at once.
// Without a context no connect is made.
TEST_F(TransportTest, OpenRetriesByError) {
    const connect_case cases[] = {
        {Call::Connect, SCARD_W_REMOVED_CARD, 10, SCARD_W_REMOVED_CARD, 10, 10000},
        {Call::Connect, SCARD_W_REMOVED_CARD, 2, 0, 3, 2000},
        {Call::Connect, SCARD_E_SHARING_VIOLATION, 9, 0, 10, 0},
        {Call::Connect, SCARD_E_SHARING_VIOLATION, 10, SCARD_E_SHARING_VIOLATION, 10, 0},
        {Call::Connect, SCARD_E_SERVICE_STOPPED, 1, 0, 2, 0},
        {Call::EstablishContext, SCARD_E_NO_SERVICE, 1, SCARD_E_NO_SERVICE, 0, 0},
    };
    for (const auto& c : cases) {
        // A fresh service per case, so the call counts start at 0 and failures left over from one
        // case cannot reach the next.
        auto fresh = std::make_shared<FakePcsc>();
        platform::ScopedPcscApi scope(fresh);
        fresh->AddReader(devtest::kReaderA);
        fresh->InsertCard(devtest::kReaderA, devtest::card_of(token));
        fresh->FailNext(c.call, c.error, c.times);
        skf::device_winscard device(devtest::kReaderA);
        uint64_t before = GetTickCount64();
        EXPECT_EQ(device.open(), c.expected) << std::hex << c.error << " x" << c.times;
        EXPECT_EQ(fresh->Calls(Call::Connect), c.connects) << std::hex << c.error;
        EXPECT_GE(GetTickCount64() - before, c.waited_ms);
        // Less than a second over the expected time, so one wait too many would be noticed.
        EXPECT_LT(GetTickCount64() - before, c.waited_ms + 1000);
        // A failed open must give its context back; a successful one holds exactly one.
        EXPECT_EQ(fresh->OpenContexts(), c.expected == 0 ? 1 : 0);
    }
}

TEST_F(TransportTest, OpenOnAnOpenDeviceConnectsAgainWithANewContext) {
    skf::device_winscard device(devtest::kReaderA);
    ASSERT_EQ(device.open(), 0);
    SCARDCONTEXT first = device.context();
    ASSERT_EQ(device.open(), 0);
    EXPECT_NE(device.context(), first);
    // Still one context and one card: the second open released those of the first instead of
    // leaking them.
    EXPECT_EQ(pcsc->OpenContexts(), 1);
    EXPECT_EQ(pcsc->OpenCards(), 1);
    device.close();
    EXPECT_EQ(pcsc->OpenContexts(), 0);
}

TEST_F(TransportTest, TokenTakenOutAndPutBackIsReconnectedAndTheCommandSentAgain) {
    skf::device_winscard device(devtest::kReaderA);
    ASSERT_EQ(device.open(), 0);
    pcsc->RemoveCard(devtest::kReaderA);
    pcsc->InsertCard(devtest::kReaderA, devtest::card_of(token));
    uint8_t reply[2048];
    uint32_t length = sizeof(reply);
    EXPECT_EQ(device.transmit(kGetDevInfo.data(), 7, reply, &length), 0);
    EXPECT_EQ(length, 290u);
    EXPECT_EQ(pcsc->Calls(Call::Reconnect), 1);
    // The first attempt meets the changed card, one reconnect follows, and the command goes out a
    // second time. The caller gets the one good reply.
    EXPECT_EQ(pcsc->Calls(Call::Transmit), 2);
}

// pcscd leaves the protocol unset when another client's reset races this handle's reconnect: the
// command, alone or in a hold, reconnects once and is sent again.
TEST_F(TransportTest, ProtocolLeftUnsetByAResetIsNegotiatedAgainAndTheCommandSentAgain) {
    for (bool held : {false, true}) {
        skf::device_winscard device(devtest::kReaderA);
        ASSERT_EQ(device.open(), 0);
        // Both rounds use the same service, so reconnects are counted from here and not from 0.
        const int reconnects = pcsc->Calls(Call::Reconnect);
        if (held) ASSERT_EQ(device.hold_card(), 0);
        pcsc->UnsetProtocol(devtest::kReaderA);
        // The first command negotiates the protocol again; the second must find it set, so that
        // the total grows by one and not by two.
        for (int command = 0; command < 2; ++command) {
            uint8_t reply[2048];
            uint32_t length = sizeof(reply);
            EXPECT_EQ(device.transmit(kGetDevInfo.data(), 7, reply, &length), 0) << "held " << held;
            EXPECT_EQ(length, 290u);
        }
        EXPECT_EQ(pcsc->Calls(Call::Reconnect), reconnects + 1) << "held " << held;
        // The hold is given back before the device of this round is destroyed.
        if (held) device.release_card();
    }
}

TEST_F(TransportTest, ServiceRestartFailsThisCommandAndRestoresTheNext) {
    skf::device_winscard device(devtest::kReaderA);
    ASSERT_EQ(device.open(), 0);
    pcsc->FailNext(Call::Transmit, SCARD_E_SERVICE_STOPPED);
    EXPECT_EQ(device.send(kGetDevInfo.data(), 7), SCARD_E_SERVICE_STOPPED);
    // One context from open and one made during the failed send: the connection is restored before
    // the error is returned, which is why the next send works.
    EXPECT_EQ(pcsc->Calls(Call::EstablishContext), 2);
    EXPECT_EQ(device.send(kGetDevInfo.data(), 7), 0);
    // One failed and one good send; the failed command was not repeated by the transport.
    EXPECT_EQ(pcsc->Calls(Call::Transmit), 2);
}

TEST_F(TransportTest, Error31ClosesTheConnectionWithoutRecovery) {
    skf::device_winscard device(devtest::kReaderA);
    ASSERT_EQ(device.open(), 0);
    pcsc->FailNext(Call::Transmit, 31);
    EXPECT_EQ(device.send(kGetDevInfo.data(), 7), 31);
    EXPECT_EQ(device.card(), 0u);
    EXPECT_EQ(pcsc->OpenCards(), 0);
    // With the card handle gone, the same error comes back without reaching the service, so
    // Transmit still counts one call. The device stays unusable until it is opened again.
    EXPECT_EQ(device.send(kGetDevInfo.data(), 7), 31);
    EXPECT_EQ(pcsc->Calls(Call::Transmit), 1);
}

TEST_F(TransportTest, ReplyBufferRules) {
    skf::device_winscard device(devtest::kReaderA);
    uint8_t reply[2048];
    uint32_t length = 99;
    // No command was sent, so no reply is kept. receive reports that as 3, while receive_ex below
    // reports success with length 0.
    EXPECT_EQ(device.receive(reply, &length), 3);
    EXPECT_EQ(device.transmit(kGetDevInfo.data(), 7, reply, &length), 1);  // not connected
    EXPECT_EQ(device.receive_ex(nullptr, 16, reply, &length), 0);
    EXPECT_EQ(length, 0u);
    std::vector<uint8_t> too_long(2049, 0x80);
    // Opened first, so that the refusal of the long command is due to its length and not to a
    // missing connection. It is refused before Transmit is called.
    ASSERT_EQ(device.open(), 0);
    EXPECT_NE(device.send(too_long.data(), 2049), 0);
    EXPECT_EQ(pcsc->Calls(Call::Transmit), 0);
    device.set_lock_name("Token Label");
    // set_lock_name has no effect here: the lock goes by the reader name, so whoever uses the same
    // reader shares one mutex.
    EXPECT_STREQ(device.lock_name(), devtest::kReaderA);
    EXPECT_STREQ(device.path(), devtest::kReaderA);
    EXPECT_EQ(device.transport_type(), skf::kTransportPcsc);
}

// Both reads of the kept reply take the caller's room first: a reply larger than the room is
// refused with nothing written, whatever reply came before.
TEST_F(TransportTest, ReplyLargerThanTheRoomIsRefusedWithNothingWritten) {
    skf::device_winscard device(devtest::kReaderA);
    ASSERT_EQ(device.open(), 0);
    // One send serves all the reads below: a refused read keeps the reply, and so does the loop as
    // a whole.
    ASSERT_EQ(device.send(kGetDevInfo.data(), 7), 0);
    std::vector<uint8_t> out(512, 0xEE);
    // No room, far too little, and one byte short of the 290 needed.
    for (uint32_t room : {0u, 16u, 289u}) {
        uint32_t length = room;
        EXPECT_EQ(device.receive(out.data(), &length), skf::kReplyNoRoom) << room;
        // The length stays at the room given. Unlike the transmit export, this refusal does not
        // tell how much is needed.
        EXPECT_EQ(length, room);
        length = room;
        EXPECT_EQ(device.receive_ex(nullptr, 16, out.data(), &length), skf::kReplyNoRoom) << room;
        EXPECT_EQ(length, room);
        EXPECT_EQ(out[0], 0xEE) << room;
    }
    uint32_t length = 290;
    EXPECT_EQ(device.receive_ex(nullptr, 16, out.data(), &length), 0);
    EXPECT_EQ(length, 290u);
    EXPECT_EQ(out[290], 0xEE);
    length = 16;
    // transmit refuses a reply that does not fit as well, here with the result 2.
    EXPECT_EQ(device.transmit(kGetDevInfo.data(), 7, out.data(), &length), 2);
}

}  // namespace
