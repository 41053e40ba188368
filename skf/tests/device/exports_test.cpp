// The device exports over the fake PC/SC service with simulated tokens.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device_test_kit.h"
#include "skf/commands/cmd_app_file.h"
#include "skf/commands/vendor_control.h"
#include "skf/device/device_exports.h"
#include "skf/device/device_sc_manager.h"

namespace {

using devtest::DeviceLayerTest;
using platform::FakePcsc;

// Splits a list of names that each end in a NUL, with an empty name closing the list. For
// "A\0B\0\0" and size 5 it reads at offsets 0 and 2 and stops at the NUL at offset 4. The size is
// tested before the byte, so a size of 0 reads nothing.
std::vector<std::string> split_names(const char* list, uint32_t size) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < size && list[i]; i += static_cast<uint32_t>(std::strlen(list + i)) + 1)
        names.push_back(list + i);
    return names;
}

class ExportsTest : public DeviceLayerTest {
protected:
    // A failed connect is recorded but does not stop the test; the caller then goes on with
    // whatever handle was left, null at the start.
    DEVHANDLE connect(const char* reader) {
        DEVHANDLE handle = nullptr;
        EXPECT_EQ(skf::connect_dev(reader, &handle), SAR_OK);
        return handle;
    }
    sim_token::SimToken token{sim_token::Profile::parse(devtest::token_profile("duvudeva"))};
};

// One round of the OEM filter: what the token carries, the word set for the enumeration, and
// whether the reader should then be listed.
struct oem_case {
    const char* token_oem;
    const char* word;
    bool listed;
};

TEST_F(ExportsTest, EnumDevHidesTokensOfAnotherOem) {
    const oem_case cases[] = {
        {"duvudeva", "duvudeva", true},
        {"", "duvudeva", true},  // unset
        {"other", "duvudeva", false},
        {"other", "*", true},
    };
    for (const auto& c : cases) {
        // Each round starts from an empty layer, so a device listed for the previous token cannot
        // answer for this one.
        devtest::reset_device_layer(pcsc);
        skf::set_enum_device_string(nullptr, c.word);
        sim_token::SimToken oem_token(sim_token::Profile::parse(devtest::token_profile(c.token_oem)));
        plug(devtest::kReaderA, oem_token);
        char names[256] = {};
        uint32_t size = sizeof(names);
        EXPECT_EQ(skf::enum_dev(TRUE, names, &size), SAR_OK);
        if (c.listed) {
            EXPECT_EQ(split_names(names, size), std::vector<std::string>{devtest::kReaderA}) << c.token_oem;
            // The name, its own NUL and the NUL that closes the list.
            EXPECT_EQ(size, std::strlen(devtest::kReaderA) + 2);
        } else {
            // With nothing to show the call still succeeds and the size is 0, without even a
            // closing NUL.
            EXPECT_EQ(size, 0u) << c.token_oem;
            EXPECT_EQ(skf::device_sc_manager::instance().count(), 0);  // hidden device deleted
        }
        // oem_token ends with this round, so its card leaves the reader first.
        unplug(devtest::kReaderA);
    }
    // The last round left "*" in force; later tests get back the word that the fixture's token
    // carries.
    skf::set_enum_device_string(nullptr, "duvudeva");
}

// Follows the usual calling order: ask for a size with a null buffer, fail with too small a
// buffer, then succeed with the size that failure reported.
TEST_F(ExportsTest, EnumDevSizeRules) {
    sim_token::SimToken second(sim_token::Profile::parse(devtest::token_profile("duvudeva")));
    uint32_t size = 0;
    EXPECT_EQ(skf::enum_dev(TRUE, nullptr, &size), SAR_OK);
    EXPECT_EQ(size, 0u);
    plug(devtest::kReaderA, token);
    plug(devtest::kReaderB, second);
    EXPECT_EQ(skf::enum_dev(TRUE, nullptr, &size), SAR_OK);
    // Two readers give 66 here, while the failed call below reports the exact need. A caller must
    // take the null-buffer answer as room to reserve, not as the length of the list.
    EXPECT_EQ(size, 66u);
    EXPECT_TRUE(pcsc->Sent(devtest::kReaderA).empty());  // an estimate: no token opened
    char names[128];
    size = 10;
    EXPECT_EQ(skf::enum_dev(TRUE, names, &size), SAR_BUFFER_TOO_SMALL);
    // Two names with a NUL each plus the closing NUL. The formula uses the length of kReaderA
    // twice, so it holds only while both reader names are equally long.
    EXPECT_EQ(size, 2 * (std::strlen(devtest::kReaderA) + 1) + 1);
    // size still holds the value just reported, which shows that exactly this much room is enough.
    EXPECT_EQ(skf::enum_dev(TRUE, names, &size), SAR_OK);
    EXPECT_EQ(split_names(names, size), (std::vector<std::string>{devtest::kReaderA, devtest::kReaderB}));
}

TEST_F(ExportsTest, ConnectReadInfoRandomAndDisconnect) {
    DEVHANDLE none = nullptr;
    EXPECT_EQ(skf::connect_dev(devtest::kReaderA, &none), SAR_DEVICE_REMOVED);  // no reader at all
    // Plugged after the last enumeration: found by the second connect.
    plug(devtest::kReaderA, token);
    DEVHANDLE dev = connect(devtest::kReaderA);
    ASSERT_NE(dev, nullptr);

    DEVINFO info;
    EXPECT_EQ(skf::get_dev_info(dev, &info), SAR_OK);
    EXPECT_STREQ(info.Label, "Velka Sim");
    EXPECT_EQ(skf::get_dev_info(dev, nullptr), SAR_INVALIDPARAMERR);

    pcsc->FailNext(FakePcsc::Call::Transmit, SCARD_E_INVALID_HANDLE);  // no recovery for this one
    std::vector<BYTE> random(2500);
    // The failure of one command fails the whole request with 0x8003, the code these exports give
    // for a transport error.
    EXPECT_EQ(skf::gen_random(dev, random.data(), 2500), 0x8003u);
    // Counted after the failed call, so that only the commands of the successful one are looked
    // at.
    size_t before = pcsc->Sent(devtest::kReaderA).size();
    EXPECT_EQ(skf::gen_random(dev, random.data(), 2500), SAR_OK);
    auto sent = pcsc->Sent(devtest::kReaderA);
    ASSERT_EQ(sent.size(), before + 3);
    std::vector<size_t> asked;
    // Bytes 5 and 6 hold the extended Le, high byte first, after the four header bytes and a zero:
    // 04 00 is 4 * 256 + 0 = 1024.
    for (size_t i = before; i < sent.size(); ++i) asked.push_back(sent[i][5] * 256 + sent[i][6]);
    // Requests are cut at 1024 bytes: 2500 = 1024 + 1024 + 452.
    EXPECT_EQ(asked, (std::vector<size_t>{1024, 1024, 452}));

    uint32_t state = 9;
    EXPECT_EQ(skf::get_dev_state(devtest::kReaderA, &state), SAR_OK);
    EXPECT_EQ(state, 1u);
    // An unknown reader is no error for this export: the result is SAR_OK and the state says 0.
    EXPECT_EQ(skf::get_dev_state("Unknown reader", &state), SAR_OK);
    EXPECT_EQ(state, 0u);

    EXPECT_EQ(skf::disconnect_dev(dev), SAR_OK);
    // The first disconnect ends the handle, so every later use is refused as a bad parameter,
    // including a second disconnect.
    EXPECT_EQ(skf::disconnect_dev(dev), SAR_INVALIDPARAMERR);
    EXPECT_EQ(skf::get_dev_info(dev, &info), SAR_INVALIDPARAMERR);
}

TEST_F(ExportsTest, CommandAfterTheTokenWasTakenOutAndPutBack) {
    plug(devtest::kReaderA, token);
    DEVHANDLE dev = connect(devtest::kReaderA);
    pcsc->RemoveCard(devtest::kReaderA);
    // The card leaves the reader before the token is taken out, and the token is in again before
    // its card returns, so the reader holds no card while the token is out.
    token.remove();
    token.insert();
    pcsc->InsertCard(devtest::kReaderA, devtest::card_of(token));
    BYTE random[16];
    // The old handle goes on working: the transport reconnects and repeats the command, so the
    // caller sees no error.
    EXPECT_EQ(skf::gen_random(dev, random, sizeof(random)), SAR_OK);
    // A service restart fails one command; the next one works.
    pcsc->FailNext(FakePcsc::Call::Transmit, SCARD_E_SERVICE_STOPPED);
    // Unlike the swapped card, a stopped service is reported to the caller once, and the repeat is
    // left to the caller.
    EXPECT_EQ(skf::gen_random(dev, random, sizeof(random)), 0x8003u);
    EXPECT_EQ(skf::gen_random(dev, random, sizeof(random)), SAR_OK);
}

TEST_F(ExportsTest, TransmitStaysInsideTheCallersBuffer) {
    plug(devtest::kReaderA, token);
    DEVHANDLE dev = connect(devtest::kReaderA);
    const BYTE get_dev_info[] = {0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Filled with EE so that any byte written where none should be shows up.
    std::vector<BYTE> reply(300, 0xEE);
    uint32_t length = 100;
    EXPECT_EQ(skf::transmit(dev, get_dev_info, sizeof(get_dev_info), reply.data(), &length), SAR_BUFFER_TOO_SMALL);
    // On a short buffer the length becomes the size needed, and the buffer is left as it was.
    EXPECT_EQ(length, 290u);
    EXPECT_EQ(reply[0], 0xEE);
    length = 300;
    EXPECT_EQ(skf::transmit(dev, get_dev_info, sizeof(get_dev_info), reply.data(), &length), SAR_OK);
    EXPECT_EQ(length, 290u);
    // The 290 bytes are 288 of data and the status word, which starts at index 288. Index 290 is
    // the first byte past the reply and must keep its filling.
    EXPECT_EQ(reply[288], 0x90);
    EXPECT_EQ(reply[290], 0xEE);
    // A number that names no open device is refused before the transport is asked; a failing
    // transport below gives 0x8003 instead.
    EXPECT_EQ(skf::transmit(skf::handle_of(0x7FFFFFF0), get_dev_info, 7, reply.data(), &length), SAR_INVALIDPARAMERR);
    pcsc->FailNext(FakePcsc::Call::Transmit, SCARD_E_INVALID_HANDLE);
    EXPECT_EQ(skf::transmit(dev, get_dev_info, 7, reply.data(), &length), 0x8003u);
}

// Over PC/SC the vendor reads take the reply the last command left: one larger than the caller's
// buffer is a bad reply (0x8005) with nothing written.
TEST_F(ExportsTest, VendorReadsStayInsideTheirBuffers) {
    plug(devtest::kReaderA, token);
    DEVHANDLE dev = connect(devtest::kReaderA);
    std::vector<BYTE> random(1000);
    // 1000 bytes fit in one command, so the transport now keeps a reply of 1002 bytes with the
    // status word, more than the name buffer holds.
    ASSERT_EQ(skf::gen_random(dev, random.data(), 1000), SAR_OK);
    // The vendor calls take the transport, not the handle, so it is fetched from the device object
    // behind the handle.
    skf::device_base* transport = skf::gm_sc_dev_list::instance().find_device(skf::handle_value(dev))->transport;
    BYTE name[skf::kBleNameMax];
    std::memset(name, 0xEE, sizeof(name));
    EXPECT_EQ(skf::ctl_BleGetBroadcastName(transport, name), skf::kCmdReplyLength);
    EXPECT_EQ(skf::last_status_word, skf::kSwBadReply);
    EXPECT_EQ(name[0], 0xEE);
    BYTE none[1] = {0xEE};
    // Zero sectors mean zero room, so even the first byte must stay untouched; the one-byte array
    // is there to show it.
    EXPECT_EQ(skf::ctl_ReadSectors(transport, 0x28, 0, 0, none), skf::kCmdReplyLength);
    EXPECT_EQ(none[0], 0xEE);
    // A short reply still reads.
    BYTE small[8];
    // Replaces the kept reply with one of 10 bytes: 8 random bytes and the status word.
    ASSERT_EQ(skf::gen_random(dev, small, 8), SAR_OK);
    EXPECT_EQ(skf::ctl_BleGetBroadcastName(transport, name), skf::kCmdOk);
}

// A handle names its object by the whole pointer-sized value, not by its low 32 bits.
TEST_F(ExportsTest, HandleWithHighBitsNamesNoDevice) {
    plug(devtest::kReaderA, token);
    DEVHANDLE dev = connect(devtest::kReaderA);
    // Sets bit 32 and keeps the low half, so a lookup that cut the value to 32 bits would find the
    // real device. The shift needs a 64-bit uintptr_t.
    const auto wide = reinterpret_cast<DEVHANDLE>(reinterpret_cast<uintptr_t>(dev) | (uintptr_t{1} << 32));
    BYTE random[16];
    const size_t before = pcsc->Sent(devtest::kReaderA).size();
    EXPECT_EQ(skf::gen_random(wide, random, sizeof(random)), SAR_INVALIDPARAMERR);
    EXPECT_EQ(skf::disconnect_dev(wide), SAR_INVALIDPARAMERR);
    // No command went out for either refused call, so the wide handle never reached the token.
    EXPECT_EQ(pcsc->Sent(devtest::kReaderA).size(), before);
    EXPECT_EQ(skf::gen_random(dev, random, sizeof(random)), SAR_OK);
}

TEST_F(ExportsTest, LockExportsOnUnknownHandlesReportNoSuccess) {
    plug(devtest::kReaderA, token);
    DEVHANDLE dev = connect(devtest::kReaderA);
    DEVHANDLE unknown = skf::handle_of(0x7FFFFFF0);
    EXPECT_EQ(skf::lock_dev(unknown, 1000), SAR_INVALIDPARAMERR);
    EXPECT_EQ(skf::begin_transaction(unknown), SAR_INVALIDPARAMERR);
    // Taking a lock on an unknown handle fails, but releasing one reports SAR_OK. A caller cannot
    // learn from the release calls whether the handle was valid.
    EXPECT_EQ(skf::unlock_dev(unknown), SAR_OK);
    EXPECT_EQ(skf::end_transaction(unknown), SAR_OK);
    EXPECT_EQ(skf::lock_dev(dev, 1000), SAR_OK);
    EXPECT_EQ(skf::unlock_dev(dev), SAR_OK);
    EXPECT_EQ(skf::begin_transaction(dev), SAR_OK);
    EXPECT_EQ(skf::end_transaction(dev), SAR_OK);
}

TEST_F(ExportsTest, LabelAndShortInformation) {
    plug(devtest::kReaderA, token);
    DEVHANDLE dev = connect(devtest::kReaderA);
    // The limit is 31 characters, which with the NUL fill 32 bytes; a 32nd character is refused,
    // not cut off.
    EXPECT_EQ(skf::set_label(dev, std::string(32, 'L').c_str()), SAR_INVALIDPARAMERR);
    EXPECT_EQ(skf::set_label(dev, std::string(31, 'L').c_str()), SAR_OK);
    // One byte more than the 32 that a field may fill, and zeroed, so the text stays terminated
    // even when the field is full.
    char first[33] = {}, second[33] = {};
    EXPECT_EQ(skf::get_short_dev_info(dev, first, second), SAR_OK);
    EXPECT_EQ(std::string(first, strnlen(first, 32)), std::string(31, 'L'));
    EXPECT_EQ(std::string(second), "VB01");
    DEVINFO info;
    uint32_t caps = 0, caps2 = 0;
    EXPECT_EQ(skf::get_device_caps(dev, &info, &caps, &caps2), SAR_OK);
    EXPECT_EQ(std::string(info.Label), std::string(31, 'L'));
}

}  // namespace

namespace {

TEST_F(ExportsTest, StateOfAListedDeviceWithoutConnectionIsAbsent) {
    plug(devtest::kReaderA, token);
    char names[128];
    uint32_t size = sizeof(names);
    ASSERT_EQ(skf::enum_dev(TRUE, names, &size), SAR_OK);
    skf::device_base* device = skf::sc_dev_find(devtest::kReaderA);
    ASSERT_NE(device, nullptr);
    uint32_t state = 9;
    EXPECT_EQ(skf::get_dev_state(devtest::kReaderA, &state), SAR_OK);
    EXPECT_EQ(state, 1u);
    // Closes the connection but leaves the reader listed and the card inserted. The state follows
    // the connection, so it drops to 0 although the token is still there.
    skf::sc_dev_close(device);
    EXPECT_EQ(skf::get_dev_state(devtest::kReaderA, &state), SAR_OK);
    EXPECT_EQ(state, 0u);
}

TEST_F(ExportsTest, AdoptingAnExistingCardConnection) {
    plug(devtest::kReaderA, token);
    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), 0);
    // The 3 offers both protocols, T=0 and T=1, and leaves the choice to the card.
    ASSERT_EQ(SCardConnectA(context, devtest::kReaderA, SCARD_SHARE_SHARED, 3, &card, &protocol), 0);
    skf::gm_sc_dev dev("");
    // Takes over a card handle that the test opened itself, so the device is connected without a
    // connect of its own.
    EXPECT_EQ(dev.attach(devtest::kReaderA, card), 0u);
    EXPECT_TRUE(dev.is_connected());
    EXPECT_EQ(dev.max_data_size, 1024u);
    // The chunk size is shared by all commands, not kept per device, and has to match the limit of
    // the device just attached.
    EXPECT_EQ(skf::command_chunk_size, 1024);
    const char* name = skf::sc_dev_name(dev.transport);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, devtest::kReaderA);
    BYTE random[8];
    EXPECT_EQ(skf::cmd_GenRandom(dev.transport, random, sizeof(random)), 0);
    skf::sc_dev_remove(dev.transport);  // closes the adopted connection
    EXPECT_EQ(pcsc->OpenCards(), 0);
    // Removing the transport closed the card handle, so the test must not disconnect it again. The
    // context was never handed over and is released here.
    SCardReleaseContext(context);
}

}  // namespace
