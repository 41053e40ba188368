// PIN and device-authentication commands checked against cryptograms and MACs computed here.
#include "testing/token/tests/TokenFixture.h"

namespace kit {
namespace {

using PinTest = TokenFixture;

// The profile gives the user PIN three tries, so the wrong PINs answer 63C2, 63C1 and then 6983:
// the last failure reports the block itself instead of a count of zero.
TEST_F(PinTest, RightPinLogsInAndWrongPinCountsDownToBlocked) {
  uint16_t app = open_app();
  EXPECT_EQ(verify(app, 1, "123456"), 0x9000);
  EXPECT_EQ(verify(app, 1, "654321"), 0x63C2);
  EXPECT_EQ(verify(app, 1, "654321"), 0x63C1);
  EXPECT_EQ(verify(app, 1, "654321"), 0x6983);
  // Blocked: even the right PIN is refused now.
  EXPECT_EQ(verify(app, 1, "123456"), 0x6983);
  Bytes info;
  be16(info, app);
  Bytes r = send(apdu14(0x80, 0x14, 0x00, 0x01, info, 3));
  // Three tries allowed, none left. The last byte is 1 while the PIN is still the profile's own;
  // ChangePinChecksOldPinAndMac reads 0 there after a change.
  EXPECT_EQ(body(r), (Bytes{3, 0, 1}));
}

// GetAppExtenedInfo: attribute bytes, then the security state (little-endian).
TEST_F(PinTest, ExtendedInfoCarriesTheSecurityState) {
  uint16_t app = open_app();
  Bytes id;
  be16(id, app);
  // The lambda reads id, which is encoded once, so the query after the reopening still carries the
  // bytes of the first ID.
  auto info = [&] { return body(send(apdu14(0xC0, 0x60, 0x00, 0x00, id, 8))); };
  EXPECT_EQ(info(), (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(verify(app, 1, "123456"), 0x9000);
  // The state follows four attribute bytes, low byte first. A user login sets 0x10 and an admin
  // login 0x01, so both together read 0x11.
  EXPECT_EQ(info(), (Bytes{0, 0, 0, 0, 0x10, 0, 0, 0}));
  ASSERT_EQ(verify(app, 0, "12345678"), 0x9000);
  EXPECT_EQ(info(), (Bytes{0, 0, 0, 0, 0x11, 0, 0, 0}));
  // A failed user check also ends the user login: 0x11 falls to 0x01 while the admin login stays.
  EXPECT_EQ(verify(app, 1, "000000"), 0x63C2);
  EXPECT_EQ(info(), (Bytes{0, 0, 0, 0, 0x01, 0, 0, 0}));
  ASSERT_EQ(sw(send(apdu13(0x80, 0x28, 0, 0, id))), 0x9000);
  app = open_app();
  EXPECT_EQ(info(), (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
}

// Five admin tries leave four after one failure. Without the restore by the right PIN, the second
// failure would answer 63C3.
TEST_F(PinTest, RightPinRestoresTheCounter) {
  uint16_t app = open_app();
  EXPECT_EQ(verify(app, 0, "00000000"), 0x63C4);
  EXPECT_EQ(verify(app, 0, "12345678"), 0x9000);
  EXPECT_EQ(verify(app, 0, "00000000"), 0x63C4);
}

TEST_F(PinTest, ChallengeIsUsedOnce) {
  uint16_t app = open_app();
  Bytes block = challenge();
  Bytes data;
  be16(data, app);
  // Built by hand because verify() fetches a new challenge on each call, which would hide a reuse.
  // Only the first 8 bytes are random; challenge() fills the rest with zeros.
  add(data, cryptogram(verify_key("123456"), Bytes(block.begin(), block.begin() + 8)));
  EXPECT_EQ(sw(send(apdu13(0x80, 0x18, 0x00, 0x01, data))), 0x9000);
  EXPECT_EQ(sw(send(apdu13(0x80, 0x18, 0x00, 0x01, data))), 0x6985);
}

TEST_F(PinTest, ChangePinChecksOldPinAndMac) {
  uint16_t app = open_app();
  // The altered MAC costs no try: the wrong old PIN that follows still answers 63C2, the first
  // step down from three.
  EXPECT_EQ(change(app, 1, "123456", "abcdefgh", /*tamper=*/true), 0x6988);
  EXPECT_EQ(change(app, 1, "000000", "abcdefgh"), 0x63C2);
  // Fourteen characters plus the two length bytes fill one cipher block exactly, so cryptogram()
  // needs a second block for the 0x80 marker.
  EXPECT_EQ(change(app, 1, "123456", "abcdefghijklmn"), 0x9000);
  EXPECT_EQ(verify(app, 1, "123456"), 0x63C2);
  EXPECT_EQ(verify(app, 1, "abcdefghijklmn"), 0x9000);
  Bytes info;
  be16(info, app);
  EXPECT_EQ(body(send(apdu14(0x80, 0x14, 0x00, 0x01, info, 3))), (Bytes{3, 3, 0}));
}

// With 20 characters the derivations part: verify_key() hashes all 20 bytes, change_key() only the
// first 16. The token has to hold to both, since the long PIN is first verified and then used as
// the old PIN of a change.
TEST_F(PinTest, LongPinsUseTheirOwnDerivations) {
  uint16_t app = open_app();
  const std::string long_pin = "ABCDEFGHIJKLMNOPQRST";  // 20 characters
  ASSERT_EQ(change(app, 1, "123456", long_pin), 0x9000);
  EXPECT_EQ(verify(app, 1, long_pin), 0x9000);
  EXPECT_EQ(change(app, 1, long_pin, "654321"), 0x9000);
  EXPECT_EQ(verify(app, 1, "654321"), 0x9000);
}

TEST_F(PinTest, UnblockPinSetsNewUserPinUnderAdminKey) {
  uint16_t app = open_app();
  for (int i = 0; i < 3; ++i) verify(app, 1, "bad");
  ASSERT_EQ(verify(app, 1, "123456"), 0x6983);

  // The admin PIN's change key both encrypts the new user PIN and authenticates it. The MAC covers
  // the plain PIN, not the cryptogram, and starts from the challenge block.
  auto unblock = [&](const std::string& admin, const std::string& new_pin, bool tamper) {
    Bytes block = challenge();
    Bytes key = change_key(admin);
    Bytes text(new_pin.begin(), new_pin.end());
    Bytes data;
    be16(data, app);
    add(data, cryptogram(key, text));
    Bytes mac = mac4(key, block, text);
    // This flips a bit in the last MAC byte, where change() alters the first, so the two tests
    // cover both ends of the comparison.
    if (tamper) mac[3] ^= 0x80;
    add(data, mac);
    return sw(send(apdu13(0x84, 0x1A, 0x00, 0x00, data)));
  };
  EXPECT_EQ(unblock("12345678", "111111", true), 0x6988);
  // The wrong admin PIN uses one of five admin tries. The altered MAC before it used none, or this
  // would answer 63C3.
  EXPECT_EQ(unblock("87654321", "111111", false), 0x63C4);
  EXPECT_EQ(unblock("12345678", "111111", false), 0x9000);
  EXPECT_EQ(verify(app, 1, "111111"), 0x9000);
}

TEST_F(PinTest, RemoteUnblockUsesTheUnblockChallenge) {
  uint16_t app = open_app();
  // With P1 = 1 the token returns 16 bytes, which serve as the MAC's starting block as they are,
  // without the zero fill of challenge().
  Bytes request = body(send(apdu12(0x80, 0x50, 0x01, 0x00, 16)));
  ASSERT_EQ(request.size(), 16u);
  Bytes key = change_key("12345678");
  Bytes text{'9', '9', '9', '9', '9', '9'};
  Bytes data;
  be16(data, app);
  add(data, cryptogram(key, text));
  add(data, mac4(key, request, text));
  EXPECT_EQ(sw(send(apdu13(0x84, 0x1A, 0x01, 0x00, data))), 0x9000);
  EXPECT_EQ(verify(app, 1, "999999"), 0x9000);
}

TEST_F(PinTest, DeviceAuthenticationAndItsCounter) {
  Bytes right{'1', '1', '2', '2', '3', '3', '4', '4', '5', '5', '6', '6', '7', '7', '8', '8'};
  Bytes wrong(16, 0x42);
  // Ten tries are allowed for the device key, so the first failure leaves nine.
  EXPECT_EQ(dev_auth(wrong), 0x63C9);
  EXPECT_EQ(dev_auth(right), 0x9000);
  // Creating an application needs the device authentication.
  Bytes record(80, 0);
  std::string name = "APP2";
  std::copy(name.begin(), name.end(), record.begin());
  // Two equal 20-byte spans follow the 32-byte name: 32 to 51 and 52 to 71, each with its text at
  // the start and a number in its last byte.
  record[32] = '1';
  record[51] = 5;
  record[52] = '2';
  record[71] = 5;
  record[72] = 0xFF;
  EXPECT_EQ(sw(send(apdu13(0x80, 0x20, 0, 0, record))), 0x9000);
  EXPECT_EQ(sw(send(apdu13(0x80, 0x20, 0, 0, record))), 0x6A89);
  token.power_cycle();
  // A new name rules out the duplicate answer 6A89, so 6982 can come only from the device
  // authentication lost in the power cycle.
  record[0] = 'X';
  EXPECT_EQ(sw(send(apdu13(0x80, 0x20, 0, 0, record))), 0x6982);
}

TEST_F(PinTest, DeviceAuthenticationOfShortAndDoubleLength) {
  Bytes key{'1', '1', '2', '2', '3', '3', '4', '4', '5', '5', '6', '6', '7', '7', '8', '8'};
  // Eight bytes: the first half of the encrypted challenge block.
  Bytes block = challenge();
  Bytes cryptogram = sm4_ecb_encrypt(key, block);
  cryptogram.resize(8);
  EXPECT_EQ(sw(send(apdu13(0x80, 0x10, 0x00, 0x00, cryptogram))), 0x9000);
  // Thirty-two bytes: the challenge block, then a zero block, both encrypted.
  block = challenge();
  // challenge() already returns 16 bytes, so growing to 32 appends one zero block, which ECB
  // encrypts independently of the first.
  block.resize(32, 0);
  EXPECT_EQ(sw(send(apdu13(0x80, 0x10, 0x00, 0x00, sm4_ecb_encrypt(key, block)))), 0x9000);
  block = challenge();
  Bytes wrong = sm4_ecb_encrypt(key, block);
  wrong[15] ^= 1;
  EXPECT_EQ(sw(send(apdu13(0x80, 0x10, 0x00, 0x00, wrong))), 0x63C9);
}

TEST_F(PinTest, DeviceAuthenticationBlocksAfterItsRetries) {
  Bytes wrong(16, 0x42);
  uint16_t last = 0;
  // The first nine failures count down from 63C9 to 63C1; the tenth blocks, and only that last
  // answer is kept.
  for (int i = 0; i < 10; ++i) last = dev_auth(wrong);
  EXPECT_EQ(last, 0x6983);
  EXPECT_EQ(dev_auth(Bytes{'1', '1', '2', '2', '3', '3', '4', '4', '5', '5', '6', '6', '7', '7', '8', '8'}), 0x6983);
}

TEST_F(PinTest, PlainPinVariants) {
  uint16_t app = open_app();
  Bytes data;
  be16(data, app);
  add(data, std::string("123456"));
  EXPECT_EQ(sw(send(apdu13(0x80, 0x18, 0x01, 0x01, data))), 0x9000);
  Bytes change_data;
  be16(change_data, app);
  // The two literals join into one string: old and new PIN travel back to back, with no separator
  // or length between them.
  add(change_data, std::string("123456" "777777"));
  EXPECT_EQ(sw(send(apdu13(0x84, 0x16, 0x01, 0x01, change_data))), 0x9000);
  EXPECT_EQ(verify(app, 1, "777777"), 0x9000);
}

}  // namespace
}  // namespace kit
