// The command exchange and its pseudo status words.
#include <gtest/gtest.h>

#include <thread>

#include "device_test_kit.h"
#include "skf/apdu/sc_apdu.h"
#include "skf/device/device_base.h"
#include "skf/device/device_discover.h"
#include "skf/device/sc_device_proxy.h"

namespace {

using devtest::DeviceLayerTest;

// Builds the command most of these tests send: a four-byte header and an extended Le of 0, which
// in ISO 7816-4 asks for the longest possible reply, so the command sets no shorter limit on it.
std::unique_ptr<sc_apdu> get_dev_info() {
    auto apdu = std::make_unique<sc_apdu>();
    apdu->set_header(SC_CASE_2_EXT, 0x80, 0x04, 0, 0, "GetDevInfo");
    apdu->set_le(0);
    return apdu;
}

// Fixture for exchanges through the device list. It keeps one status word per test that starts at
// 0, so a value found there after a call was written by that call.
class ExchangeTest : public DeviceLayerTest {
protected:
    // Puts in a card that answers any command with the same bytes, then lists and opens its
    // reader. The reader has to be there before the refresh, since sc_dev_find searches what the
    // refresh listed.
    skf::device_base* listed(const std::vector<BYTE>& reply) {
        pcsc->AddReader(devtest::kReaderA);
        pcsc->InsertCard(devtest::kReaderA, [reply](const std::vector<BYTE>&) { return reply; });
        skf::sc_dev_refresh(devtest::kFilter);
        skf::device_base* device = skf::sc_dev_find(devtest::kReaderA);
        EXPECT_EQ(skf::sc_dev_open(device), 0);
        return device;
    }
    uint32_t sw = 0;
};

TEST_F(ExchangeTest, ReplyGivesTheTokensStatusWord) {
    skf::device_base* device = listed({0x01, 0x02, 0x6A, 0x82});
    auto apdu = get_dev_info();
    // An error status from the token is still a successful exchange: the result tells whether a
    // reply came, sw tells what the token said.
    EXPECT_EQ(skf::sc_exchange_apdu(device, apdu.get(), &sw), skf::kExchangeOk);
    EXPECT_EQ(sw, 0x6A82u);
    LONG n = 0;
    ASSERT_NE(apdu->response(&n), nullptr);
    // Four reply bytes less the two status bytes 6A 82 leave two bytes of data.
    EXPECT_EQ(n, 2);
}

TEST_F(ExchangeTest, PseudoStatusWords) {
    // One-byte reply: the PC/SC transport refuses it.
    skf::device_base* device = listed({0x90});
    auto apdu = get_dev_info();
    EXPECT_EQ(skf::sc_exchange_apdu(device, apdu.get(), &sw), skf::kExchangeTransportFailed);
    EXPECT_EQ(sw, skf::kSwReceiveFailed);

    // Sending fails.
    pcsc->FailNext(platform::FakePcsc::Call::Transmit, SCARD_E_INVALID_HANDLE);
    // The result is the same as for the refused reply above, so sw alone tells a failed send from
    // a failed receive.
    EXPECT_EQ(skf::sc_exchange_apdu(device, apdu.get(), &sw), skf::kExchangeTransportFailed);
    EXPECT_EQ(sw, skf::kSwSendFailed);

    // A command object without an encoding.
    sc_apdu empty;
    EXPECT_EQ(skf::sc_exchange_apdu(device, &empty, &sw), skf::kExchangeSizeFailed);
    EXPECT_EQ(sw, skf::kSwEncodeFailed);

    // A device the listing removed: at once, no wait.
    pcsc->RemoveReader(devtest::kReaderA);
    skf::sc_dev_refresh(devtest::kFilter);
    uint64_t before = GetTickCount64();
    EXPECT_EQ(skf::sc_exchange_apdu(device, apdu.get(), &sw), skf::kExchangeNoDevice);
    // sw is the same as after a failed send; a caller that must know the device is gone has to
    // look at the result, kExchangeNoDevice.
    EXPECT_EQ(sw, skf::kSwSendFailed);
    EXPECT_EQ(GetTickCount64() - before, 0u);
}

// A transport that hands over a one-byte reply, listed by a manager of its own.
class short_reply_transport : public skf::device_base {
public:
    int32_t transmit(const uint8_t*, uint32_t, uint8_t* out, uint32_t* n) override {
        // Reports success with one byte, too short for a status word. The PC/SC transport refuses
        // such a reply itself, so a stub is needed to reach the length check of the exchange.
        out[0] = 0x90;
        *n = 1;
        return 0;
    }
    int32_t set_timeout(uint32_t) override { return 0; }
};

// A list of exactly one device for the proxy to walk. The node lives in the manager and the device
// pointer is borrowed, so both must outlive the proxy's use of them.
class one_device_manager : public skf::device_discover {
public:
    explicit one_device_manager(skf::device_base* d) { node.device = d; }
    skf::device_base* first(skf::device_node** it) override {
        *it = &node;
        return node.device;
    }
    // Ends the walk after the first device, so any other pointer counts as unknown.
    skf::device_base* next(skf::device_node**) override { return nullptr; }
    skf::device_node node;
};

TEST(Exchange, ShortReplyHandedOverIsAParseFailure) {
    short_reply_transport device;
    one_device_manager manager(&device);
    skf::sc_device_proxy proxy(&manager);
    auto apdu = get_dev_info();
    uint32_t sw = 0;
    EXPECT_EQ(proxy.sc_exchange_apdu(&device, apdu.get(), &sw), skf::kExchangeShortReply);
    EXPECT_EQ(sw, skf::kSwBadReply);
    // Starts at 9 so that the 0 checked below must have been written by the call.
    uint32_t value = 9;
    EXPECT_EQ(proxy.query_max_transfer(&device, &value), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(proxy.vendor_control(&device, 1), 0);
    // The manager's address is no device on the walk. The proxy must answer 1 by comparing the
    // pointer, without calling through it; the listed device above gives the base answer 0.
    EXPECT_EQ(proxy.vendor_control(reinterpret_cast<skf::device_base*>(&manager), 1), 1);
}

}  // namespace

namespace {

// Exports that take no export lock share the transport with locked ones: each exchange must get
// its own reply.
TEST_F(ExchangeTest, ConcurrentExchangesKeepTheirOwnReplies) {
    pcsc->AddReader(devtest::kReaderA);
    // The card echoes the command and adds 90 00, so each reply carries the INS byte of the
    // command it belongs to: 80 11 00 00 comes back as 80 11 00 00 90 00.
    pcsc->InsertCard(devtest::kReaderA, [](const std::vector<BYTE>& apdu) {
        std::vector<BYTE> reply(apdu.begin(), apdu.end());
        reply.push_back(0x90);
        reply.push_back(0x00);
        return reply;
    });
    skf::sc_dev_refresh(devtest::kFilter);
    skf::device_base* device = skf::sc_dev_find(devtest::kReaderA);
    ASSERT_EQ(skf::sc_dev_open(device), 0);
    // Runs in both threads with a different INS. Each thread counts into its own variable, so the
    // counters need no lock.
    auto run = [device](BYTE ins, int* mismatches) {
        for (int i = 0; i < 300; ++i) {
            sc_apdu apdu;
            apdu.set_header(SC_CASE_1, 0x80, ins, 0, 0, "Echo");
            uint32_t sw = 0;
            if (skf::sc_exchange_apdu(device, &apdu, &sw) != 0 || sw != 0x9000) {
                ++*mismatches;
                // A failed exchange is already counted and has no reply worth comparing.
                continue;
            }
            LONG n = 0;
            const BYTE* r = apdu.response(&n);
            // The length is tested first, because r[1] may be read only when two data bytes are
            // there.
            if (n < 2 || r[1] != ins) ++*mismatches;
        }
    };
    int first = 0, second = 0;
    std::thread a(run, 0x11, &first), b(run, 0x22, &second);
    // The counters may be read only after both threads have ended.
    a.join();
    b.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
}

}  // namespace
