// The SCard* functions over a test back end: Windows buffer rules, the PnP reader's spelling,
// status changes and cancellation.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/pcsc.h"
#include "platform/pcsc_fake.h"

namespace {

using platform::FakePcsc;

// The fake is declared before the scope because the scope is built from it, and both exist before
// SetUp runs, so SetUp's context already comes from the fake. TearDown releases the context while
// both are still alive.
class PcscFrontTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), 0); }
    void TearDown() override { SCardReleaseContext(context); }
    std::shared_ptr<FakePcsc> fake = std::make_shared<FakePcsc>();
    platform::ScopedPcscApi scope{fake};
    SCARDCONTEXT context = 0;
};

TEST_F(PcscFrontTest, ListReadersBufferRules) {
    DWORD length = 0;
    EXPECT_EQ(SCardListReadersA(context, nullptr, nullptr, &length), SCARD_E_NO_READERS_AVAILABLE);
    fake->AddReader("Reader One");
    fake->AddReader("Reader Two");
    // The expected list is a multi-string: a null after each name and one more to close it, 10 + 1
    // + 10 + 1 + 1 = 23 characters. The nulls are added as single characters because a string
    // literal would be cut at the first one.
    const std::string expected = std::string("Reader One") + '\0' + "Reader Two" + '\0' + '\0';
    EXPECT_EQ(SCardListReadersA(context, nullptr, nullptr, &length), SCARD_S_SUCCESS);
    EXPECT_EQ(length, expected.size());
    char small[8];
    // Eight bytes cannot hold 23, so the call fails but still writes the needed 23 into length,
    // which lets a caller retry.
    length = sizeof(small);
    EXPECT_EQ(SCardListReadersA(context, nullptr, small, &length), SCARD_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, expected.size());
    char* allocated = nullptr;
    // With SCARD_AUTOALLOCATE the buffer argument is the address of a pointer, hence the cast;
    // length goes in as the marker and comes back as the real size. The block is given back
    // through SCardFreeMemory.
    length = SCARD_AUTOALLOCATE;
    ASSERT_EQ(SCardListReadersA(context, nullptr, reinterpret_cast<LPSTR>(&allocated), &length), SCARD_S_SUCCESS);
    EXPECT_EQ(std::string(allocated, length), expected);
    EXPECT_EQ(SCardFreeMemory(context, allocated), SCARD_S_SUCCESS);
    char* cards = nullptr;
    length = SCARD_AUTOALLOCATE;
    const BYTE atr[] = {0x3B, 0x00};
    EXPECT_EQ(SCardListCardsA(context, atr, nullptr, 0, reinterpret_cast<LPSTR>(&cards), &length), SCARD_S_SUCCESS);
    // Finding no card name is a success here, with length 2, the size of an empty multi-string of
    // two nulls.
    EXPECT_EQ(length, 2u);
    SCardFreeMemory(context, cards);
}

TEST_F(PcscFrontTest, StatusChangesOfTheReaderListAndOfCards) {
    fake->AddReader("Reader One");
    SCARD_READERSTATEA states[2] = {};
    states[0].szReader = "\\\\?PNP?\\NOTIFICATION";  // upper case as some callers write it
    states[1].szReader = "Reader One";
    // The zeroed dwCurrentState means the caller knows nothing yet, so this call reports the
    // present state even with a timeout of 0.
    ASSERT_EQ(SCardGetStatusChangeA(context, 0, states, 2), SCARD_S_SUCCESS);
    EXPECT_TRUE(states[0].dwEventState & SCARD_STATE_CHANGED);
    EXPECT_TRUE(states[1].dwEventState & SCARD_STATE_EMPTY);
    EXPECT_STREQ(states[0].szReader, "\\\\?PNP?\\NOTIFICATION");
    // Hands the reported state back as the known one. CHANGED must be masked out, as it describes
    // the last answer and not the reader; the next call then blocks until something differs.
    for (auto& s : states) s.dwCurrentState = s.dwEventState & ~SCARD_STATE_CHANGED;

    std::thread changer([&] {
        // The card goes in only once the main thread is blocked; otherwise the call could find the
        // card at its start and the wake-up would go untested.
        ASSERT_TRUE(fake->WaitForBlockedWaits(1, 10000));
        fake->InsertCard("Reader One", nullptr, {0x3B, 0x01, 0x02});
    });
    ASSERT_EQ(SCardGetStatusChangeA(context, SCARD_INFINITE, states, 2), SCARD_S_SUCCESS);
    changer.join();
    EXPECT_TRUE(states[1].dwEventState & SCARD_STATE_CHANGED);
    EXPECT_TRUE(states[1].dwEventState & SCARD_STATE_PRESENT);
    EXPECT_EQ(states[1].cbAtr, 3u);
    EXPECT_FALSE(states[0].dwEventState & SCARD_STATE_CHANGED);

    // Without this second hand-back the inserted card would still count as news, and the next call
    // would return at once instead of waiting to be cancelled.
    for (auto& s : states) s.dwCurrentState = s.dwEventState & ~SCARD_STATE_CHANGED;
    std::thread canceller([&] {
        ASSERT_TRUE(fake->WaitForBlockedWaits(1, 10000));
        EXPECT_EQ(SCardCancel(context), SCARD_S_SUCCESS);
    });
    EXPECT_EQ(SCardGetStatusChangeA(context, SCARD_INFINITE, states, 2), SCARD_E_CANCELLED);
    canceller.join();

    // A reader that goes reports an unknown state.
    fake->RemoveReader("Reader One");
    // dwCurrentState still says that a card is present, so the removal already made is a
    // difference and the infinite wait returns without a second thread.
    ASSERT_EQ(SCardGetStatusChangeA(context, SCARD_INFINITE, states, 2), SCARD_S_SUCCESS);
    EXPECT_TRUE(states[1].dwEventState & SCARD_STATE_UNKNOWN);
    EXPECT_FALSE(states[1].dwEventState & SCARD_STATE_PRESENT);
    EXPECT_TRUE(states[0].dwEventState & SCARD_STATE_CHANGED);
}

TEST_F(PcscFrontTest, ConnectTransmitAndStatus) {
    fake->AddReader("Reader One");
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    EXPECT_EQ(SCardConnectA(context, "Reader One", SCARD_SHARE_SHARED, 3, &card, &protocol), SCARD_W_REMOVED_CARD);
    EXPECT_EQ(SCardConnectA(context, "Nowhere", SCARD_SHARE_SHARED, 3, &card, &protocol), SCARD_E_UNKNOWN_READER);
    // The card answers with the command reversed plus 90 00, so {1, 2, 3} must come back as {3, 2,
    // 1, 0x90, 0x00}; an echo of the input would not pass.
    fake->InsertCard("Reader One", [](const std::vector<BYTE>& apdu) {
        std::vector<BYTE> reply(apdu.rbegin(), apdu.rend());
        reply.push_back(0x90);
        reply.push_back(0x00);
        return reply;
    });
    ASSERT_EQ(SCardConnectA(context, "Reader One", SCARD_SHARE_SHARED, 3, &card, &protocol), SCARD_S_SUCCESS);
    // Protocol mask 3 offers T0 and T1; the answer is the one chosen, and it matches the
    // SCARD_PCI_T1 used below.
    EXPECT_EQ(protocol, SCARD_PROTOCOL_T1);
    const BYTE command[] = {1, 2, 3};
    BYTE reply[8];
    DWORD length = sizeof(reply);
    ASSERT_EQ(SCardTransmit(card, SCARD_PCI_T1, command, 3, nullptr, reply, &length), SCARD_S_SUCCESS);
    EXPECT_EQ(std::vector<BYTE>(reply, reply + length), (std::vector<BYTE>{3, 2, 1, 0x90, 0x00}));
    length = 2;
    EXPECT_EQ(SCardTransmit(card, SCARD_PCI_T1, command, 3, nullptr, reply, &length), SCARD_E_INSUFFICIENT_BUFFER);
    char name[64];
    DWORD name_length = sizeof(name), state = 0, atr_length = 0;
    EXPECT_EQ(SCardStatusA(card, name, &name_length, &state, &protocol, nullptr, &atr_length), SCARD_S_SUCCESS);
    EXPECT_STREQ(name, "Reader One");
    EXPECT_EQ(atr_length, 5u);
    EXPECT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
    EXPECT_EQ(SCardTransmit(card, SCARD_PCI_T1, command, 3, nullptr, reply, &length), SCARD_E_INVALID_HANDLE);
}

}  // namespace
