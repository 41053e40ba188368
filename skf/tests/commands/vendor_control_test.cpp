// Vendor control operations (16-byte blocks through send_ex/receive_ex) and the device
// pass-throughs, on a recording transport.
#include <functional>

#include "skf/commands/device_passthrough.h"
#include "skf/commands/vendor_control.h"
#include "skf/tests/commands/command_fixture.h"

namespace skf_test {
namespace {

using VendorControl = CommandFixture;
using skf::last_status_word;

// Expected 16-byte command block: the given bytes, then zeros. head must not exceed 16 bytes,
// since the copy does not check.
Bytes block(std::initializer_list<uint8_t> head) {
    Bytes b(16, 0);
    std::copy(head.begin(), head.end(), b.begin());
    return b;
}

// Runs each row over both transports, because the block and data must be the same while the
// handling of the answer differs.
TEST_F(VendorControl, SendingOperationsSendTheirBlockAndData) {
    const Bytes settings = pattern(20);
    const Bytes code = pattern(5, 0x30);
    // The calls are lambdas so that each can be repeated for both transports. Expected data shows
    // how arguments are encoded: 0x1234 and 0xABCD travel little-endian as 34 12 CD AB, the name
    // is followed by its value byte, and the 5-byte code is padded with zeros to 32 bytes.
    const struct {
        const char* what;
        std::function<int32_t()> call;
        Bytes header;
        Bytes data;
    } rows[] = {
        {"SetUSBVIDPID", [&] { return skf::ctl_SetUSBVIDPID(device(), 0x1234, 0xABCD); }, block({0xFC, 0x01, 0xAA}),
         unhex("3412CDAB")},
        {"SetDeviceString", [&] { return skf::ctl_SetDeviceString(device(), settings.data(), 20); },
         block({0xFC, 0x02, 0xAA}), settings},
        {"BleSetBroadcastName", [&] { return skf::ctl_BleSetBroadcastName(device(), "ab", 7); },
         block({0xFC, 0x04, 0xAA}), Bytes{'a', 'b', 7}},
        {"BleSetAuthCode", [&] { return skf::ctl_BleSetAuthCode(device(), code.data(), 5); }, block({0xFC, 0x05, 0xAA}),
         [&] { Bytes b(32, 0); std::copy(code.begin(), code.end(), b.begin()); return b; }()},
        {"BleSetLogo", [&] { return skf::ctl_BleSetLogo(device(), settings.data(), 20); }, block({0xFC, 0x06, 0xAA}),
         settings},
        {"SetReaderSettings", [&] { return skf::ctl_SetReaderSettings(device(), settings.data(), 20); },
         block({0xFC, 0x07, 0xAA}), settings},
        {"SetReaderSettings2", [&] { return skf::ctl_SetReaderSettings2(device(), settings.data(), 20); },
         block({0xFC, 0x08, 0xAA}), settings},
        {"ApplyReaderSettings", [&] { return skf::ctl_ApplyReaderSettings(device()); }, block({0xF8, 0xCC, 0xBB}), {}},
    };
    for (int type : {skf::kTransportPcsc, skf::kTransportHid}) {
        dev().type = type;
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (type == skf::kTransportHid ? " over HID" : " over PC/SC"));
            // Cleared for each row, so the counts below belong to this one call.
            dev().sends_ex.clear();
            dev().receives_ex.clear();
            EXPECT_EQ(row.call(), 0);
            ASSERT_EQ(dev().sends_ex.size(), 1u);
            EXPECT_EQ(dev().sends_ex[0].header, row.header);
            EXPECT_EQ(dev().sends_ex[0].data, row.data);
            // Only a HID device's answer is taken off the line, with an empty receive.
            ASSERT_EQ(dev().receives_ex.size(), type == skf::kTransportHid ? 1u : 0u);
            if (type == skf::kTransportHid) {
                EXPECT_TRUE(dev().receives_ex[0].header.empty());
                // The draining receive passes no length pointer, so the device copies nothing
                // back.
                EXPECT_FALSE(dev().receives_ex[0].has_length);
            }
        }
    }
}

// The name has 18 characters, so the final "AB" is dropped, and the value 0x1FF is reduced to its
// low byte FF. That makes 16 + 1 = 17 bytes.
TEST_F(VendorControl, BroadcastNameIsCutAtSixteenThenTheValueByte) {
    EXPECT_EQ(skf::ctl_BleSetBroadcastName(device(), "BrioC-0123456789AB", 0x1FF), 0);
    Bytes expected{'B', 'r', 'i', 'o', 'C', '-', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0xFF};
    EXPECT_EQ(dev().sends_ex.back().data, expected);
}

TEST_F(VendorControl, FailuresSetTheirStatusWords) {
    // Starts from an unrelated status word, so the check below shows that the failure replaced it.
    last_status_word = 0x6A82;
    dev().send_ex_result = -1;
    // The transport's -1 is not passed on: the command returns 1 and gives the reason in
    // last_status_word.
    EXPECT_EQ(skf::ctl_SetUSBVIDPID(device(), 1, 2), 1);
    EXPECT_EQ(last_status_word, skf::kSwSendFailed);
    dev().send_ex_result = 0;

    // Oversized input for a fixed buffer is refused before anything is sent.
    const Bytes big(257, 1);
    // Taken after the failed send above, which was recorded as well; the refused calls must not
    // add to it.
    const size_t sends = dev().sends_ex.size();
    EXPECT_EQ(skf::ctl_SetDeviceString(device(), big.data(), 257), 1);
    EXPECT_EQ(skf::ctl_SetReaderSettings(device(), big.data(), 129), 1);
    EXPECT_EQ(skf::ctl_SetReaderSettings2(device(), big.data(), 129), 1);
    EXPECT_EQ(last_status_word, skf::kSwEncodeFailed);
    EXPECT_EQ(dev().sends_ex.size(), sends);

    // A device that is no longer listed: sending fails; the type query fails without a status word.
    bound->list.unlist();
    // Set to success first, so the failure word can only come from this call.
    last_status_word = 0x9000;
    EXPECT_EQ(skf::ctl_ApplyReaderSettings(device()), 1);
    EXPECT_EQ(last_status_word, skf::kSwSendFailed);
    BYTE name[16];
    last_status_word = 0x6A82;
    // Reading the name needs the transport type to decide whether to send first. That query fails
    // here, giving 2 rather than the 1 of a failed send.
    EXPECT_EQ(skf::ctl_BleGetBroadcastName(device(), name), 2);
    EXPECT_EQ(last_status_word, 0x6A82u) << "a failed type query keeps the previous status word";
}

// Two sectors are 4096 bytes, so a sector is 2048 bytes here. The block follows the SCSI 10-byte
// commands, with a big-endian address and count.
TEST_F(VendorControl, SectorsTravelAsReadAndWriteBlocks) {
    Bytes data = pattern(4096);
    EXPECT_EQ(skf::ctl_WriteSectors(device(), skf::kScsiWrite10, 0x10203, 2, data.data()), 0);
    ASSERT_EQ(dev().sends_ex.size(), 1u);
    // 0x10203 fills the four address bytes as 00 01 02 03, and the count 2 becomes 00 02 after one
    // zero byte.
    EXPECT_EQ(dev().sends_ex[0].header, block({0x2A, 0, 0x00, 0x01, 0x02, 0x03, 0, 0x00, 0x02}));
    EXPECT_EQ(dev().sends_ex[0].data, data);
    // The device is still on its default PC/SC type, so no answer is fetched after the write.
    EXPECT_TRUE(dev().receives_ex.empty());

    Bytes out(4096, 0);
    // A pattern starting at 9 differs from the zeroed buffer and from the data written above, so a
    // match proves that the read filled out.
    dev().ex_answer = pattern(4096, 9);
    EXPECT_EQ(skf::ctl_ReadSectors(device(), skf::kScsiRead10, 0x10203, 2, out.data()), 0);
    EXPECT_EQ(dev().receives_ex.back().header, block({0x28, 0, 0x00, 0x01, 0x02, 0x03, 0, 0x00, 0x02}));
    EXPECT_EQ(out, dev().ex_answer);

    // One byte short of two sectors: the receive itself succeeds, but the length check must reject
    // the answer.
    dev().ex_answer = pattern(4095);
    EXPECT_EQ(skf::ctl_ReadSectors(device(), skf::kScsiRead10, 0x10203, 2, out.data()), 1);
    EXPECT_EQ(last_status_word, skf::kSwBadReply);
    // The transport's 2 becomes 1 here, unlike in ctl_BleGetBroadcastName, which returns 2 for a
    // failed receive.
    dev().receive_ex_result = 2;
    EXPECT_EQ(skf::ctl_ReadSectors(device(), skf::kScsiRead10, 0, 1, out.data()), 1);
    EXPECT_EQ(last_status_word, skf::kSwReceiveFailed);

    // The block holds a 16-bit count: more sectors cannot be described and are refused.
    EXPECT_EQ(skf::ctl_ReadSectors(device(), skf::kScsiRead10, 0, 0x10000, out.data()), 1);
    // Receives are still set to fail at this point, so this word shows that the count was refused
    // before the device was asked.
    EXPECT_EQ(last_status_word, skf::kSwEncodeFailed);
}

// The result is a fixed 16-byte field: shorter names are filled with zeros, and a name of full
// length has no terminator.
TEST_F(VendorControl, BroadcastNameIsReadAsSixteenCharacters) {
    BYTE name[16];
    for (int type : {skf::kTransportPcsc, skf::kTransportHid}) {
        SCOPED_TRACE(type);
        dev().sends_ex.clear();
        // Filled with a non-zero byte, so the zeros expected after the name must have been written
        // by the call.
        std::memset(name, 0xEE, sizeof(name));
        // The x and y after the zero byte must not reach the caller: the name ends at the first
        // zero.
        dev().ex_answer = Bytes{'N', 'a', 'm', 'e', 0, 'x', 'y'};
        EXPECT_EQ(skf::ctl_BleGetBroadcastName(device(), name), 0);
        EXPECT_EQ(Bytes(name, name + 16), (Bytes{'N', 'a', 'm', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(dev().receives_ex.back().header, block({0xFD, 0x01, 0xAA}));
        // A HID device is first sent the block with sixteen zero bytes.
        ASSERT_EQ(dev().sends_ex.size(), type == skf::kTransportHid ? 1u : 0u);
        if (type == skf::kTransportHid) {
            EXPECT_EQ(dev().sends_ex[0].data, Bytes(16, 0));
        }
        // Prepares the second pass. The first runs on the default PC/SC type, and the device stays
        // on HID after the loop.
        dev().type = skf::kTransportHid;
    }
    // More than sixteen characters are available, and only the first sixteen may end up in name.
    dev().ex_answer = Bytes(20, 'Q');
    EXPECT_EQ(skf::ctl_BleGetBroadcastName(device(), name), 0);
    EXPECT_EQ(Bytes(name, name + 16), Bytes(16, 'Q')) << "sixteen characters, no terminator";
    dev().receive_ex_result = 2;
    EXPECT_EQ(skf::ctl_BleGetBroadcastName(device(), name), 2);
    EXPECT_EQ(last_status_word, skf::kSwReceiveFailed);
}

TEST_F(VendorControl, PassThroughsReachTheListedDeviceOnly) {
    // 99 is a marker: it must be replaced while the device is listed and kept once it is not.
    uint32_t type = 99, max = 99, out_length = 16;
    const BYTE iv[16] = {}, in[16] = {};
    BYTE out[16];
    dev().max_transfer = 4096;
    last_status_word = 0x6A82;
    EXPECT_EQ(skf::dev_transport_type(device(), &type), 0);
    EXPECT_EQ(type, uint32_t(skf::kTransportPcsc));
    EXPECT_EQ(skf::dev_query_max_transfer(device(), &max), 0);
    EXPECT_EQ(max, 4096u);
    EXPECT_EQ(skf::dev_vendor_control(device(), 1), 0);
    EXPECT_EQ(skf::dev_encrypt_sectors(device(), 0x401, 1, 2, 3, 1, iv, 16, in, 16, out, &out_length), 0);
    EXPECT_EQ(skf::dev_decrypt_sectors(device(), 0x401, 1, 2, 3, 0, iv, 16, in, 16, out, &out_length), 0);
    ASSERT_EQ(dev().sector_calls.size(), 2u);
    // Values in the order exchange_sectors records them: algorithm, encrypt flag, application,
    // container, key, first-chunk flag, IV length, input length. The encrypt and decrypt calls
    // differ in the second value, 1 against 0, and in the first-chunk flag passed above.
    EXPECT_EQ(dev().sector_calls[0], (std::vector<uint32_t>{0x401, 1, 1, 2, 3, 1, 16, 16}));
    EXPECT_EQ(dev().sector_calls[1], (std::vector<uint32_t>{0x401, 0, 1, 2, 3, 0, 16, 16}));
    EXPECT_EQ(dev().switches, (std::vector<uint32_t>{1}));

    bound->list.unlist();
    type = 99;
    // With the device gone the call returns 1 and must leave type as it was.
    EXPECT_EQ(skf::dev_transport_type(device(), &type), 1);
    EXPECT_EQ(type, 99u);
    EXPECT_EQ(skf::dev_query_max_transfer(device(), &max), 1);
    EXPECT_EQ(skf::dev_vendor_control(device(), 0), 1);
    EXPECT_EQ(skf::dev_exchange_sectors(device(), 0x401, 1, 1, 2, 3, 0, iv, 16, in, 16, out, &out_length), 1);
    // The call after unlisting must not have reached the device, so the count stays at the two
    // from before.
    EXPECT_EQ(dev().sector_calls.size(), 2u);
    EXPECT_EQ(last_status_word, 0x6A82u) << "pass-throughs leave the status word alone";
}

}  // namespace
}  // namespace skf_test
