// The broker-pipe transport: its records against a fake broker, its bounds on the broker's replies,
// and the library in a process that the browser frame double marks protected.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/namedpipe.h"
#include "skf/device/device_discover.h"
#include "skf_hid/device/winrpc_discover.h"
#include "skf_hid/tests/helpers/device_tree_fixture.h"
#include "skf_hid/tests/helpers/dovr_library.h"
#include "skf_hid/tests/helpers/sm2_verify.h"
#include "skf_hid/transport/device_winrpc.h"
#include "testing/oracle/ossl_oracle.h"
#include "testing/token/BrokerEndpoint.h"

namespace {

using hid_test::Bytes;
using sim_token::BrokerEndpoint;
using sim_token::BrokerFaults;

constexpr char kDiskName[] = "\\\\?\\usbstor#cdrom&ven_runmoor&prod_brio_disk#1#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr char kOtherName[] = "\\\\?\\usbstor#cdrom&ven_runmoor&prod_brio_disk#2#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";

// Reads the broker's integers byte by byte, independent of host order: E8 03 00 00 gives 1000.
uint32_t le32(const Bytes& record, size_t offset) {
    return uint32_t{record[offset]} | uint32_t{record[offset + 1]} << 8 | uint32_t{record[offset + 2]} << 16 |
           uint32_t{record[offset + 3]} << 24;
}

// Holds a broker with two tokens for the tests. It is started by each test rather than in SetUp,
// so that a test can first check what happens without one.
class BrokerTest : public hid_test::DeviceTreeFixture {
protected:
    void start_broker() {
        broker_ = std::make_unique<BrokerEndpoint>(root_);
        broker_->add_token(kDiskName, new_token("Brio Disk"));
        broker_->add_token(kOtherName, new_token("Brio Other"));
    }

    // Clears the table first, so entries that the discoverer leaves alone read as empty strings.
    static int32_t list(skf::reader_name_list& names) {
        std::memset(names, 0, sizeof(names));
        return skf::winrpc_discover().list("brio", names, skf::kReaderNames);
    }

    std::unique_ptr<BrokerEndpoint> broker_;
};

// Takes one device through enumeration, open, transmit, removal check and close. After each step
// the newest request is inspected, so the order of the steps matters.
TEST_F(BrokerTest, RecordsCarryTheFieldsAtTheirOffsets) {
    start_broker();
    skf::reader_name_list names;
    ASSERT_EQ(list(names), 2);
    EXPECT_STREQ(names[0], kDiskName);
    EXPECT_STREQ(names[1], kOtherName);
    Bytes enumerate = broker_->requests().back();
    ASSERT_EQ(enumerate.size(), BrokerEndpoint::kRecordSize);
    EXPECT_EQ(std::string(enumerate.begin(), enumerate.begin() + 4), "aklv");
    EXPECT_EQ(le32(enumerate, 4), 1000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&enumerate[16])), "brio");

    skf::device_winrpc device(kDiskName);
    EXPECT_EQ(device.close(), 0);  // never opened: nothing sent
    // The single request is still the enumeration.
    EXPECT_EQ(broker_->requests().size(), 1u);
    ASSERT_EQ(device.open(), 0);
    // This handle must reappear at offset 16 of the later transmit record.
    EXPECT_EQ(device.broker_handle(), 1);
    const Bytes open = broker_->requests().back();
    EXPECT_EQ(le32(open, 4), 1001u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&open[16]), kDiskName);

    const Bytes get_challenge = {0x80, 0x50, 0x00, 0x00, 0x08};
    uint8_t reply[64] = {};
    uint32_t length = sizeof(reply);
    ASSERT_EQ(device.transmit(get_challenge.data(), 5, reply, &length), 0);
    // Eight requested bytes plus two status bytes make ten, so the status starts at reply[8].
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(reply[8], 0x90);
    const Bytes transmit = broker_->requests().back();
    EXPECT_EQ(le32(transmit, 4), 1005u);
    EXPECT_EQ(le32(transmit, 16), 1u);
    // The command length, 5, is a little-endian field at offset 20, followed by the command itself
    // at 24 to 28. The zero at 29 shows that nothing trails it.
    EXPECT_EQ(Bytes(transmit.begin() + 20, transmit.begin() + 24), (Bytes{0x05, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Bytes(transmit.begin() + 24, transmit.begin() + 29), get_challenge);
    EXPECT_EQ(transmit[29], 0);

    EXPECT_EQ(device.check_removed(), 0);
    const Bytes inquiry = broker_->requests().back();
    ASSERT_EQ(inquiry.size(), BrokerEndpoint::kBulkRecordSize);
    EXPECT_EQ(le32(inquiry, 4), 1008u);
    // The 12 bytes are a SCSI INQUIRY block whose fifth byte, 0x80, asks for 128 bytes; the same
    // size is repeated at offset 32.
    EXPECT_EQ(Bytes(inquiry.begin() + 20, inquiry.begin() + 32),
              (Bytes{0x12, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(le32(inquiry, 32), 128u);
    BrokerFaults gone;
    gone.gone_inquiry = true;
    broker_->set_faults(gone);
    // A removed device is reported as 2, distinct from the 0 of a device still present.
    EXPECT_EQ(device.check_removed(), 2);
    broker_->set_faults(BrokerFaults{});

    EXPECT_EQ(device.close(), 0);
    EXPECT_EQ(device.broker_handle(), -1);
    EXPECT_EQ(le32(broker_->requests().back(), 4), 1002u);
}

// Makes the broker claim reply lengths that must not be copied, then checks overlong commands and
// a failing broker result.
TEST_F(BrokerTest, RepliesBeyondTheRecordOrTheRoomAreRefused) {
    start_broker();
    skf::device_winrpc device(kDiskName);
    ASSERT_EQ(device.open(), 0);
    const Bytes command = {0x80, 0x50, 0x00, 0x00, 0x08};
    uint8_t reply[20000] = {};
    struct Case {
        uint32_t reply_length;
        uint32_t room;
        uint32_t bulk_room;
    } cases[] = {{2073, 4096, 2072}, {16385, 20000, 20000}, {0xFFFFFFFF, 4096, 20000}, {100, 50, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply_length);
        BrokerFaults faults;
        faults.reply_length = c.reply_length;
        broker_->set_faults(faults);
        uint32_t length = c.room;
        EXPECT_EQ(device.transmit(command.data(), 5, reply, &length), 1);
        // A refused reply leaves the caller's length as it was.
        EXPECT_EQ(length, c.room);
        length = c.room;
        EXPECT_EQ(device.receive(reply, &length), 1);
        uint8_t block[16] = {0x12};
        length = c.bulk_room;
        EXPECT_EQ(device.receive_ex(block, 16, reply, &length), 1);
    }
    broker_->set_faults(BrokerFaults{});
    // Commands longer than the record are refused without a request.
    const size_t before = broker_->requests().size();
    std::vector<uint8_t> long_command(2073, 0);
    uint32_t length = sizeof(reply);
    EXPECT_EQ(device.transmit(long_command.data(), 2073, reply, &length), 1);
    EXPECT_EQ(device.send(long_command.data(), 2073), 1);
    // The unchanged request count shows that the refusal happened before anything was sent.
    EXPECT_EQ(broker_->requests().size(), before);
    // The broker's own result passes unchanged.
    BrokerFaults failing;
    failing.result = 7;
    broker_->set_faults(failing);
    length = sizeof(reply);
    EXPECT_EQ(device.transmit(command.data(), 5, reply, &length), 7);
    uint8_t block[16] = {0x12};
    length = 128;
    // Unlike transmit, the bulk call turns the broker's 7 into a plain 1.
    EXPECT_EQ(device.receive_ex(block, 16, reply, &length), 1);
}

// Forces the count field of the reply away from the two tokens the broker really has: 20 is cut to
// the 8 names a reply can hold, and -3 counts as none.
TEST_F(BrokerTest, EnumerationCountsAreBounded) {
    start_broker();
    skf::reader_name_list names;
    struct Case {
        int32_t count;
        int32_t listed;
    } cases[] = {{20, 8}, {-3, 0}, {0, 0}, {1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        BrokerFaults faults;
        faults.override_count = true;
        faults.count = c.count;
        broker_->set_faults(faults);
        EXPECT_EQ(list(names), c.listed);
        // Each counted entry must be terminated inside its slot, including those beyond the two
        // real tokens.
        for (int i = 0; i < c.listed; ++i) EXPECT_LT(std::strlen(names[i]), size_t{skf::kReaderNameSize});
    }
    // A smaller table is filled only as far as its room.
    broker_->set_faults(BrokerFaults{});
    std::memset(names, 0, sizeof(names));
    EXPECT_EQ(skf::winrpc_discover().list("brio", names, 1), 1);
    // The broker offers two names, so an untouched second entry proves that the room was
    // respected.
    EXPECT_EQ(names[1][0], '\0');
}

// Covers two kinds of absence: no broker at all, and one that is set to be silent.
TEST_F(BrokerTest, WithoutAnsweringBrokerCallsFailWithinTheTimeOut) {
    skf::reader_name_list names;
    skf::device_winrpc device(kDiskName);
    EXPECT_EQ(list(names), 0);  // no broker
    EXPECT_EQ(device.open(), 1);
    start_broker();
    BrokerFaults silent;
    silent.silent = true;
    broker_->set_faults(silent);
    auto clock = virtual_clock();
    // Read after the call to virtual_clock, so that both tick readings are taken under the same
    // clock.
    const uint64_t start = GetTickCount64();
    EXPECT_EQ(list(names), 0);
    // The lower bound shows that the call waited for its time-out instead of failing early.
    EXPECT_GE(GetTickCount64() - start, 30000u);
    EXPECT_EQ(device.open(), 1);
}

// The names cover a parent reference, a slash inside the name, an empty name, another device
// namespace and a missing prefix. The error code is checked too, because a pipe that merely does
// not exist would also make the call fail.
TEST(NamedPipe, NamesOutsideThePipeFolderAreRefused) {
    for (const char16_t* name : {u"\\\\.\\pipe\\..", u"\\\\.\\pipe\\a/b", u"\\\\.\\pipe\\", u"\\\\.\\mailslot\\x",
                                 u"VelkaIOSvr"}) {
        BYTE in[4] = {}, out[4] = {};
        DWORD read = 0;
        EXPECT_FALSE(CallNamedPipeW(name, in, 4, out, 4, &read, 100));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME));
    }
}

// The library in a protected-mode process reaches the mass-storage token through the broker only.
class ProtectedLibraryTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        // Set before the library is requested, because the protected-mode answer is cached for the
        // process once it is known.
        setenv("TOKENSUITE_TEST_PROTECTED_MODE", "protected", 1);
        ASSERT_NE(hid_test::library().handle, nullptr) << dlerror();
    }
};

TEST_F(ProtectedLibraryTest, TokenIsListedAndSignsThroughTheBroker) {
    auto& l = hid_test::library();
    // The CD-ROM node in the device tree is not opened in a protected-mode process.
    add_cdrom("sg0", new_token("Brio Direct"));
    EXPECT_TRUE(hid_test::enum_dev().empty());
    // One token is added here instead of the usual two, so the next check can compare the whole
    // set. It also shows that "Brio Direct" stays out once the broker answers.
    broker_ = std::make_unique<BrokerEndpoint>(root_);
    broker_->add_token(kDiskName, new_token("Brio Disk"));
    ASSERT_EQ(hid_test::enum_dev(), (std::set<std::string>{"Brio Disk"}));
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(l.SKF_ConnectDev(const_cast<char*>("Brio Disk"), &dev), SAR_OK);
    HAPPLICATION app = nullptr;
    HCONTAINER cont = nullptr;
    ASSERT_EQ(l.SKF_OpenApplication(dev, const_cast<char*>("DEFAULT_APP"), &app), SAR_OK);
    ULONG retries = 0;
    ASSERT_EQ(l.SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>("123456"), &retries), SAR_OK);
    ASSERT_EQ(l.SKF_OpenContainer(app, const_cast<char*>("sm2_cont"), &cont), SAR_OK);
    ECCPUBLICKEYBLOB blob{};
    ULONG blob_length = sizeof(blob);
    ASSERT_EQ(l.SKF_ExportPublicKey(cont, TRUE, reinterpret_cast<BYTE*>(&blob), &blob_length), SAR_OK);
    const Bytes digest = oracle::random_bytes(32);
    ECCSIGNATUREBLOB sig{};
    ASSERT_EQ(l.SKF_ECCSignData(cont, const_cast<BYTE*>(digest.data()), 32, &sig), SAR_OK);
    // Checks the signature against the exported public key, so a reply damaged on its way through
    // the pipe would be noticed.
    EXPECT_TRUE(hid_test::sm2_verifies(blob, digest, sig));
    size_t transmits = 0;
    // Each comparison adds 0 or 1, which counts the transmit records.
    for (const Bytes& record : broker_->requests()) transmits += le32(record, 4) == 1005u;
    // A lower bound keeps the test independent of how many commands each call needs while still
    // proving that they went through the broker.
    EXPECT_GE(transmits, 4u);
    // The broker goes: calls fail within the time-out and the token is no longer listed.
    broker_.reset();
    virtual_clock();
    BYTE random[8];
    // Only failure is required; the particular error code is left open.
    EXPECT_NE(l.SKF_GenRandom(dev, random, sizeof(random)), SAR_OK);
    EXPECT_TRUE(hid_test::enum_dev().empty());
    // The result is not checked, since the broker behind the handle is already gone.
    l.SKF_DisConnectDev(dev);
}

}  // namespace
