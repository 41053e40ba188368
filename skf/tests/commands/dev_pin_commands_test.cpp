// Device, PIN and management commands against the simulated token, which checks the host's PIN
// cryptograms and MACs with its own cryptography.
#include "skf/commands/cmd_vendor.h"
#include "skf/crypto/pin_cryptogram.h"
#include "skf/tests/commands/command_fixture.h"

namespace skf_test {
namespace {

using DevPinCommands = CommandFixture;
using skf::last_status_word;

// PIN type 0 selects the administrator; the fixture's kUserPin is 1.
constexpr ULONG kAdminPin = 0;

// Reads a fixed-width text field that need not end in a zero. A field filled to its full width
// gives exactly width characters, and nothing after it is read.
std::string text_at(const BYTE* p, size_t width) {
    size_t n = 0;
    while (n < width && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

TEST_F(DevPinCommands, DeviceRecordLabelAndSerialNumber) {
    BYTE record[skf::kDevInfoSize];
    ASSERT_EQ(skf::cmd_GetDevInfo(device(), record, sizeof(record)), 0);
    // In the full record the label is a 32-byte field at offset 132.
    EXPECT_EQ(text_at(record + 132, 32), "Velka Sim");
    // The buffer size has its high byte first: 04 20 is 1056, the value in the token profile.
    EXPECT_EQ(record[224] << 8 | record[225], 1056);

    ASSERT_EQ(skf::cmd_SetLabel(device(), "Relabelled"), 0);
    ASSERT_EQ(skf::cmd_SetSerialNumber(device(), "SN-42"), 0);
    BYTE short_record[skf::kShortDevInfoSize];
    ASSERT_EQ(skf::cmd_GetShortDevInfo(device(), short_record, sizeof(short_record)), 0);
    // The short record starts with the label and the serial number, 32 bytes each, and must show
    // the values just set.
    EXPECT_EQ(text_at(short_record, 32), "Relabelled");
    EXPECT_EQ(text_at(short_record + 32, 32), "SN-42");
    // A capacity of 67 is too small for the short record, and the command refuses instead of
    // cutting it.
    EXPECT_EQ(skf::cmd_GetShortDevInfo(device(), short_record, 67), skf::kCmdReplyLength);
}

TEST_F(DevPinCommands, PinInfoFields) {
    ULONG max = 0, left = 0, is_default = 9;
    const ULONG app = open_app();
    ASSERT_EQ(skf::cmd_GetPinInfo(device(), kUserPin, app, &max, &left, &is_default), 0);
    EXPECT_EQ(max, 6u);
    EXPECT_EQ(left, 6u);
    // This reference points into the list of sent commands, so it is used before another command
    // can grow the list.
    const Bytes& sent = dev().sent.back();
    EXPECT_EQ(Bytes(sent.end() - 2, sent.end()), (Bytes{0x00, 0x03})) << "Le 3";

    // The three bytes are the maximum, the tries left and the default flag: 0A 07 01 gives 10, 7
    // and 1.
    dev().script(unhex("0A07019000"));
    ASSERT_EQ(skf::cmd_GetPinInfo(device(), kUserPin, app, &max, &left, &is_default), 0);
    EXPECT_EQ(std::make_tuple(max, left, is_default), std::make_tuple(10u, 7u, 1u));

    dev().script(unhex("0A079000"));
    // All three start at 77 so that a single field stored from the two-byte reply would show.
    max = left = is_default = 77;
    EXPECT_EQ(skf::cmd_GetPinInfo(device(), kUserPin, app, &max, &left, &is_default), skf::kCmdReplyLength);
    EXPECT_EQ(std::make_tuple(max, left, is_default), std::make_tuple(77u, 77u, 77u)) << "no output on a short reply";
}

TEST_F(DevPinCommands, VerifyChangeAndUnblockByCryptogram) {
    const ULONG app = open_app();
    EXPECT_EQ(verify(app, kUserPin, "000000"), 2);
    // The low digit of 63C5 is the number of tries left, 5 of the 6 in the profile.
    EXPECT_EQ(last_status_word, 0x63C5u) << "the retry count stays for the export";
    EXPECT_EQ(verify(app, kUserPin, "123456"), 0);

    BYTE block[16];
    // The cryptogram is bound to the random bytes the token gave last, so each PIN command in this
    // test starts with a fresh challenge.
    challenge(block);
    ASSERT_EQ(skf::cmd_ChangePin(device(), block, kUserPin, app, "123456", "24681357"), 0);
    EXPECT_EQ(verify(app, kUserPin, "123456"), 2);
    EXPECT_EQ(verify(app, kUserPin, "24681357"), 0);

    // Six wrong entries use up the user's six tries, and the last one leaves 6983: the PIN is
    // blocked.
    for (int i = 0; i < 6; ++i) verify(app, kUserPin, "999999");
    EXPECT_EQ(last_status_word, 0x6983u);
    challenge(block);
    // Unblocking needs the administrator PIN and sets a new user PIN in the same step; the login
    // below shows that both took effect.
    ASSERT_EQ(skf::cmd_UnblockPin(device(), block, app, "12345678", "111111"), 0);
    EXPECT_EQ(verify(app, kUserPin, "111111"), 0);

    // The administrator reloads the user PIN; then the user logs out.
    ASSERT_EQ(verify(app, kAdminPin, "12345678"), 0);
    challenge(block);
    // ReloadPin is given no administrator PIN. It relies on the administrator login just before
    // it, so the two must stay in this order.
    ASSERT_EQ(skf::cmd_ReloadPin(device(), block, app, "222222"), 0);
    EXPECT_EQ(verify(app, kUserPin, "222222"), 0);
    EXPECT_EQ(skf::cmd_ClearSecureState(device(), app), 0);
}

TEST_F(DevPinCommands, RemoteUnblockWithTheResponseOfItsChallenge) {
    const ULONG app = open_app();
    BYTE random[8];
    // This challenge is requested separately because the response may be computed away from the
    // token.
    ASSERT_EQ(skf::cmd_GenUnblockChallenge(device(), random, 8), 0);
    BYTE block[16];
    skf::make_challenge_block(random, block);
    // The administrator PIN and the new PIN enter only here; the command that follows carries
    // nothing but the finished response.
    const auto response = skf::remote_unlock_response(block, "12345678", "333333");
    ASSERT_EQ(skf::cmd_RemoteUnblockPin(device(), app, response.data(), static_cast<ULONG>(response.size())), 0);
    EXPECT_EQ(verify(app, kUserPin, "333333"), 0);
}

TEST_F(DevPinCommands, PlainPinVariantsCarryTheBytesAsGiven) {
    const ULONG app = open_app();
    const std::string wrong = "654321", right = "123456", next = "abcdef";
    // These variants take the PIN as bytes with an explicit length and need no challenge first.
    EXPECT_EQ(skf::cmd_VerifyPin_MS(device(), kUserPin, app, reinterpret_cast<const BYTE*>(wrong.data()), 6), 2);
    EXPECT_EQ(skf::cmd_VerifyPin_MS(device(), kUserPin, app, reinterpret_cast<const BYTE*>(right.data()), 6), 0);
    ASSERT_EQ(skf::cmd_ChangePin_ms(device(), kUserPin, app, reinterpret_cast<const BYTE*>(right.data()), 6,
                                    reinterpret_cast<const BYTE*>(next.data()), 6),
              0);
    EXPECT_EQ(skf::cmd_VerifyPin_MS(device(), kUserPin, app, reinterpret_cast<const BYTE*>(next.data()), 6), 0);
    const std::string admin = "12345678";
    ASSERT_EQ(skf::cmd_UnblockPin_MS(device(), app, reinterpret_cast<const BYTE*>(admin.data()), 8, "777777"), 0);
    // The PIN set by the plain command is verified by cryptogram, so both ways work on the same
    // stored PIN.
    EXPECT_EQ(verify(app, kUserPin, "777777"), 0);
}

TEST_F(DevPinCommands, DeviceAuthenticationCountsDown) {
    auto authenticate = [&](const char* key_text) {
        BYTE block[16] = {};
        // EXPECT is used because ASSERT returns without a value, which does not compile in a
        // lambda that returns a result.
        EXPECT_EQ(skf::cmd_GenRandom(device(), block, 8), 0);
        skf::dev_auth_cryptogram(reinterpret_cast<const BYTE*>(key_text), block, 16);
        return skf::cmd_DevAuth(device(), 0, block, 16);
    };
    EXPECT_EQ(authenticate("0000000000000000"), 2);
    // One wrong key leaves nine tries, the 9 in 63C9.
    EXPECT_EQ(last_status_word, 0x63C9u);
    EXPECT_EQ(authenticate("1234567812345678"), 0);

    // A new key, then authentication under it.
    const char* next = "8765432187654321";
    // The key is changed right after a successful authentication. The old key must then fail and
    // the new one succeed.
    ASSERT_EQ(skf::cmd_ChangeDevAuthKeyEx(device(), reinterpret_cast<const BYTE*>(next), 16), 0);
    EXPECT_EQ(authenticate("1234567812345678"), 2);
    EXPECT_EQ(authenticate(next), 0);
}

TEST_F(DevPinCommands, ManagementCommands) {
    ULONG capacity = 0, status = 99;
    ASSERT_EQ(skf::cmd_GetFSMaxCap(device(), &capacity), 0);
    EXPECT_EQ(capacity, 0x10000u);
    ASSERT_EQ(skf::cmd_GetFormatStatus(device(), &status), 0);
    // The capacity 0x10000 arrives as 00 01 00 00, so its first byte is 0.
    EXPECT_EQ(status, 0u) << "first byte of the capacity reply";

    dev().script(unhex("000100009000"));
    ASSERT_EQ(skf::cmd_GetFSMaxCap(device(), &capacity), 0);
    EXPECT_EQ(capacity, 65536u);
    // Three bytes instead of four: the call fails and capacity keeps the 5 set below.
    dev().script(unhex("0001009000"));
    capacity = 5;
    EXPECT_EQ(skf::cmd_GetFSMaxCap(device(), &capacity), skf::kCmdReplyLength);
    EXPECT_EQ(capacity, 5u);

    BYTE serial[256];
    ULONG n = sizeof(serial);
    ASSERT_EQ(skf::cmd_GetRawHWSN(device(), serial, &n), 0);
    EXPECT_GT(n, 0u);

    BYTE oem[8];
    // For ReadOemInfo the length going in is also the number of bytes requested, so 8 asks for
    // exactly the profile's text at offset 128.
    n = sizeof(oem);
    ASSERT_EQ(skf::cmd_ReadOemInfo(device(), 128, oem, &n), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(oem), n), "duvudeva");
    // Not const, because WriteOemInfo may copy the token's reply back into the caller's data.
    Bytes text{'r', 'u', 'n', 'm', 'o', 'o', 'r'};
    ASSERT_EQ(skf::cmd_WriteOemInfo(device(), 200, text.data(), 7), 0);
    EXPECT_EQ(text, (Bytes{'r', 'u', 'n', 'm', 'o', 'o', 'r'})) << "an empty reply leaves the data";
    n = 7;
    ASSERT_EQ(skf::cmd_ReadOemInfo(device(), 200, oem, &n), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(oem), n), "runmoor");

    // A WriteOemInfo reply no longer than the data is copied back over it; a longer one is refused.
    dev().script(unhex("AABB9000"));
    ASSERT_EQ(skf::cmd_WriteOemInfo(device(), 0, text.data(), 7), 0);
    // The two reply bytes replace 'r' and 'u', and the third letter is still 'n'. A caller that
    // needs its data afterwards must keep a copy.
    EXPECT_EQ(text[0], 0xAA);
    EXPECT_EQ(text[2], 'n');
    // Eight reply bytes do not fit over the seven bytes of data, so the command reports a length
    // error.
    dev().script(with_sw(pattern(8), 0x9000));
    EXPECT_EQ(skf::cmd_WriteOemInfo(device(), 0, text.data(), 7), skf::kCmdReplyLength);

    EXPECT_EQ(skf::cmd_LedControl(device(), 1, 2), 0);
    EXPECT_EQ(skf::cmd_LockCos(device(), text.data(), 4), 0);
    ASSERT_EQ(skf::cmd_BackToBootloader(device(), "fKRORzgb"), 0);
    const Bytes& sent = dev().sent.back();
    // The text goes out as the last 8 bytes of the command, with no length after it.
    EXPECT_EQ(std::string(sent.end() - 8, sent.end()), "fKRORzgb");
}

TEST_F(DevPinCommands, FormatWithTheDeviceRecord) {
    BYTE record[skf::kDevInfoSize];
    ASSERT_EQ(skf::cmd_GetDevInfo(device(), record, sizeof(record)), 0);
    // The field is 32 bytes wide but the key has 16 characters; the initializer sets the rest to
    // zero.
    BYTE key_field[32] = {'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};
    // Format takes a whole device record, and the one just read from the token is handed back
    // unchanged.
    ASSERT_EQ(skf::cmd_Format(device(), record, key_field, 10, 10, 0), 0);
    BYTE names[256];
    ULONG n = sizeof(names);
    ASSERT_EQ(skf::cmd_EnumApplication(device(), names, &n), 0);
    // An empty list may still arrive as its closing zeros, so up to two bytes count as no
    // application.
    EXPECT_LE(n, 2u) << "no application after formatting";
}

}  // namespace
}  // namespace skf_test
