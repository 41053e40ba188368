// The card's command handling: encodings, malformed commands, chains, pieces, slots, rights.
#include "testing/token/tests/TokenFixture.h"

namespace kit {
namespace {

using CardTest = TokenFixture;

// Sends each row as raw bytes, so that lengths and headers can contradict each other, and expects
// a bare status word back.
TEST_F(CardTest, MalformedCommandsGetAStatusWord) {
  struct Case {
    const char* what;
    Bytes apdu;
    uint16_t sw;
  };
  // In the short form the fifth byte counts the data: 05 followed by one byte is too few, 01
  // followed by three too many. In the extended form a zero byte and two length bytes take its
  // place, so 00 00 09 announces nine bytes where one follows.
  const Case cases[] = {
      {"empty", {}, 0x6700},
      {"three bytes", {0x80, 0x04, 0x00}, 0x6700},
      {"short Lc larger than data", {0x80, 0x02, 0x00, 0x00, 0x05, 0x41}, 0x6700},
      {"short Lc smaller than data", {0x80, 0x02, 0x00, 0x00, 0x01, 0x41, 0x42, 0x43}, 0x6700},
      {"extended Lc zero", {0x80, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41}, 0x6700},
      {"extended Lc too large", {0x80, 0x02, 0x00, 0x00, 0x00, 0x00, 0x09, 0x41}, 0x6700},
      {"six bytes with zero", {0x80, 0x04, 0x00, 0x00, 0x00, 0x00}, 0x6700},
      {"unknown CLA", {0x00, 0xA4, 0x04, 0x00}, 0x6E00},
      {"unknown INS", {0x80, 0xFE, 0x00, 0x00}, 0x6D00},
      {"known INS, wrong P1", {0x80, 0x04, 0x07, 0x00, 0x00, 0x00, 0x00}, 0x6A86},
      {"device info with data", {0x80, 0x04, 0x00, 0x00, 0x01, 0x00}, 0x6700},
      {"verify without data", {0x80, 0x18, 0x00, 0x01}, 0x6700},
      {"verify, short data", {0x80, 0x18, 0x00, 0x01, 0x03, 0x00, 0x01, 0x02}, 0x6700},
      {"verify, bad PIN type", {0x80, 0x18, 0x00, 0x07, 0x12, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x6A86},
      {"random of 0 bytes", {0x80, 0x50, 0x00, 0x00}, 0x6700},
      {"random too long", {0x80, 0x50, 0x00, 0x00, 0x00, 0x08, 0x00}, 0x6700},
      {"read file, truncated fields", {0x80, 0x38, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00}, 0x6700},
      {"file name length beyond data", {0x80, 0x38, 0, 0, 0x09, 0, 1, 0, 0, 0, 4, 0, 9, 'x'}, 0x6700},
      {"session key of unknown algorithm", {0xC0, 0x10, 0, 0, 0x08, 0, 1, 0, 1, 0, 0, 0x09, 0x99}, 0x6A80},
      {"public key of odd size", {0x80, 0x5E, 2, 0x80, 0x05, 0, 0, 0x01, 0x23, 0}, 0x6A80},
  };
  for (const Case& c : cases) {
    Bytes r = send(c.apdu);
    EXPECT_EQ(sw(r), c.sw) << c.what;
    // Two bytes are the status word alone: an error must not carry data.
    EXPECT_EQ(r.size(), 2u) << c.what;
  }
}

TEST_F(CardTest, DeviceInformationRecord) {
  Bytes r = send({0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00});
  ASSERT_EQ(sw(r), 0x9000);
  Bytes rec = body(r);
  ASSERT_EQ(rec.size(), 288u);
  EXPECT_EQ(std::string(rec.begin() + 132, rec.begin() + 145), "Fixture Token");
  // The 13 characters of the label fill offsets 132 to 144, so 145 must hold the terminating zero.
  EXPECT_EQ(rec[132 + 13], 0);
  EXPECT_EQ(std::string(rec.begin() + 164, rec.begin() + 170), "FX0001");
  EXPECT_EQ(rec[198], 2);
  EXPECT_EQ(rec[199], 5);
  EXPECT_EQ(rec[224], 0x04);
  EXPECT_EQ(rec[225], 0x20);
  EXPECT_EQ(rec[226] << 8 | rec[227], 0);
  // The short form of the same command (Le 256) gets the same answer.
  EXPECT_EQ(send({0x80, 0x04, 0x00, 0x00}), r);

  // P1 1 selects another layout of the record: the text found at offset 164 above stands at 32
  // here.
  Bytes shortinfo = body(send(apdu12(0x80, 0x04, 0x01, 0x00)));
  ASSERT_GE(shortinfo.size(), 68u);
  EXPECT_EQ(std::string(shortinfo.begin() + 32, shortinfo.begin() + 38), "FX0001");
}

TEST_F(CardTest, LabelAndOemArea) {
  EXPECT_EQ(sw(send(apdu13(0x80, 0x02, 0x00, 0x00, Bytes{'N', 'e', 'w'}))), 0x9000);
  Bytes rec = body(send(apdu12(0x80, 0x04, 0x00, 0x00)));
  // The length 4 takes the zero into the comparison. It shows that the shorter label replaced the
  // old one whole, since the fourth byte was a letter of "Fixture Token" before.
  EXPECT_EQ(std::string(rec.begin() + 132, rec.begin() + 136), std::string("New\0", 4));
  // One byte more than the 32 that lie between the label at offset 132 and the next text at 164.
  EXPECT_EQ(sw(send(apdu13(0x80, 0x02, 0x00, 0x00, Bytes(33, 'x')))), 0x6700);

  Bytes oem = body(send({0xC0, 0x0A, 0x00, 0x80, 0x00, 0x00, 0x80}));
  ASSERT_EQ(oem.size(), 128u);
  EXPECT_EQ(oem[0], 0xFF);
  EXPECT_EQ(sw(send(apdu13(0xC0, 0x0C, 0x00, 0x80, Bytes{'o', 'e', 'm', 0}))), 0x9000);
  // Le is 4 this time, so the reply holds just the bytes written at the same P1 and P2.
  oem = body(send({0xC0, 0x0A, 0x00, 0x80, 0x00, 0x00, 0x04}));
  EXPECT_EQ(oem, (Bytes{'o', 'e', 'm', 0}));
  EXPECT_EQ(sw(send({0xC0, 0x0A, 0x01, 0x00, 0x00, 0x00, 0x80})), 0x6A86);
}

// Sends a certificate as a command chain and reads it back in pieces. CLA 0x90 marks a command
// with more to follow, 0x80 the last one; the token may act on the data only when the last has
// come.
TEST_F(CardTest, ChainedCertificateImportReassembles) {
  uint16_t app = open_app();
  ASSERT_EQ(verify(app, 1, "123456"), 0x9000);
  uint16_t cont = container_id(app, "c1");
  Bytes cert(2500);
  // The pattern repeats only after 256 bytes, so a lost or doubled byte shifts all that follows
  // and shows in the final comparison.
  for (size_t i = 0; i < cert.size(); ++i) cert[i] = static_cast<uint8_t>(i * 7);
  // The chain opens with a 9-byte header and no certificate data: application, container, one flag
  // byte and the total length in four bytes.
  Bytes first;
  be16(first, app);
  be16(first, cont);
  first.push_back(0);
  be32(first, static_cast<uint32_t>(cert.size()));
  ASSERT_EQ(sw(send(apdu13(0x90, 0x4C, 0, 0, first))), 0x9000);
  for (size_t off = 0; off < cert.size(); off += 1024) {
    size_t n = std::min<size_t>(1024, cert.size() - off);
    // 2500 bytes go out as 1024, 1024 and 452; the third piece reaches 2048 + 452 = 2500 and is
    // sent as the last.
    bool last = off + n == cert.size();
    Bytes piece(cert.begin() + static_cast<std::ptrdiff_t>(off), cert.begin() + static_cast<std::ptrdiff_t>(off + n));
    ASSERT_EQ(sw(send(apdu13(last ? 0x80 : 0x90, 0x4C, 0, 0, piece))), 0x9000);
  }

  // Export: cursor reset, then pieces while the token answers 6A9E; the first piece starts with the length.
  ASSERT_EQ(sw(send({0xC0, 0x52, 0x00, 0x00})), 0x9000);
  Bytes ids;
  be16(ids, app);
  be16(ids, cont);
  Bytes all;
  int pieces = 0;
  for (;;) {
    // The same command is repeated unchanged: the token keeps the read position between calls.
    Bytes r = send(apdu14(0x80, 0x4E, 0x00, 0x00, ids));
    ASSERT_TRUE(sw(r) == 0x9000 || sw(r) == 0x6A9E) << std::hex << sw(r);
    add(all, body(r));
    ++pieces;
    if (sw(r) == 0x9000) break;
  }
  EXPECT_EQ(pieces, 3);
  // The four extra bytes are the length in front of the certificate, which therefore starts at
  // offset 4.
  ASSERT_EQ(all.size(), cert.size() + 4);
  EXPECT_EQ(Bytes(all.begin() + 4, all.end()), cert);
}

// The header announces 10 bytes and the closing command brings 9. The header alone is accepted,
// because the mismatch can be seen only when the chain ends.
TEST_F(CardTest, ChainThatLengthDoesNotMatchIsRefused) {
  uint16_t app = open_app();
  ASSERT_EQ(verify(app, 1, "123456"), 0x9000);
  uint16_t cont = container_id(app, "c1");
  Bytes first;
  be16(first, app);
  be16(first, cont);
  first.push_back(1);
  be32(first, 10);
  ASSERT_EQ(sw(send(apdu13(0x90, 0x4C, 0, 0, first))), 0x9000);
  EXPECT_EQ(sw(send(apdu13(0x80, 0x4C, 0, 0, Bytes(9, 1)))), 0x6700);
}

TEST_F(CardTest, LongListsComeInPieces) {
  // Replacing an empty range at position 0 inserts the line in front of the profile text. Pieces
  // of 16 bytes make a short list long enough to be split.
  token.load_profile_text(std::string(kProfile).replace(0, 0, "list_chunk = 16\n"));
  ASSERT_EQ(dev_auth(Bytes{'1', '1', '2', '2', '3', '3', '4', '4', '5', '5', '6', '6', '7', '7', '8', '8'}), 0x9000);
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    std::string name = "APPLICATION_" + std::to_string(i);
    names.push_back(name);
    // The name is zero-filled up to offset 32. Two fields of the same shape follow at 32 and 52,
    // each with a letter at its start and the value 3 in its last byte, at 51 and 71.
    Bytes record(80, 0);
    std::copy(name.begin(), name.end(), record.begin());
    record[32] = 'a';
    record[51] = 3;
    record[52] = 'u';
    record[71] = 3;
    ASSERT_EQ(sw(send(apdu13(0x80, 0x20, 0, 0, record))), 0x9000);
  }
  Bytes list;
  int pieces = 0;
  for (;;) {
    Bytes r = send(apdu12(0x80, 0x22, 0, 0));
    add(list, body(r));
    ++pieces;
    EXPECT_LE(body(r).size(), 16u);
    // Stops on every status but 6A9E, so an error fails the test instead of repeating the loop
    // without end.
    if (sw(r) != 0x6A9E) {
      EXPECT_EQ(sw(r), 0x9000);
      break;
    }
  }
  // The list is 5 bytes for APP1, 6 times 14 for the new names and 1 closing zero: 90 bytes, or
  // six pieces of at most 16.
  EXPECT_GT(pieces, 5);
  // Adding the character '\0' stores a real zero byte; inside a plain literal it would end the
  // string. Each name ends with one, and one more ends the list.
  std::string expected = std::string("APP1") + '\0';
  for (const std::string& n : names) expected += n + '\0';
  expected += '\0';
  EXPECT_EQ(std::string(list.begin(), list.end()), expected);
}

// Fills the eight session key slots, checks that a ninth key is refused, then frees one slot and
// fills it again.
TEST_F(CardTest, SessionKeySlotsFillUpToNoRoom) {
  uint16_t app = open_app();
  uint16_t cont = container_id(app, "c1");
  Bytes data;
  be16(data, app);
  be16(data, cont);
  be32(data, 0x401);
  std::vector<uint16_t> ids;
  for (int i = 0; i < 8; ++i) {
    Bytes r = send(apdu14(0xC0, 0x10, 0, 0, data));
    ASSERT_EQ(sw(r), 0x9000);
    ids.push_back(static_cast<uint16_t>(r[0] << 8 | r[1]));
  }
  EXPECT_EQ(ids.front(), 1);
  EXPECT_EQ(ids.back(), 8);
  EXPECT_EQ(sw(send(apdu14(0xC0, 0x10, 0, 0, data))), 0x6A84);
  Bytes destroy;
  be16(destroy, app);
  be16(destroy, cont);
  be16(destroy, 8);
  EXPECT_EQ(sw(send(apdu13(0x80, 0xC4, 0, 0, destroy))), 0x9000);
  // The first destroy emptied the slot, so the same ID now names no key.
  EXPECT_EQ(sw(send(apdu13(0x80, 0xC4, 0, 0, destroy))), 0x6A8C);
  Bytes r = send(apdu14(0xC0, 0x10, 0, 0, data));
  EXPECT_EQ(sw(r), 0x9000);
  // Slot 8 is the only free one, so the new key must take its number.
  EXPECT_EQ(r[1], 8);
}

TEST_F(CardTest, FilesFollowTheirRights) {
  uint16_t app = open_app();
  // The length goes out twice: as a field of the command and as the expected reply length. It
  // stands before the name here, while a write puts the count of its bytes after the name.
  auto read = [&](const std::string& name, uint16_t offset, uint16_t length) {
    Bytes d;
    be16(d, app);
    be16(d, offset);
    be16(d, length);
    be16(d, static_cast<uint32_t>(name.size()));
    add(d, name);
    return send(apdu14(0x80, 0x38, 0, 0, d, length));
  };
  auto write = [&](const std::string& name, uint16_t offset, const Bytes& bytes) {
    Bytes d;
    be16(d, app);
    be16(d, offset);
    be16(d, static_cast<uint32_t>(name.size()));
    add(d, name);
    be16(d, static_cast<uint32_t>(bytes.size()));
    add(d, bytes);
    return sw(send(apdu13(0x80, 0x3A, 0, 0, d)));
  };
  Bytes r = read("public.dat", 0, 4);
  EXPECT_EQ(body(r), (Bytes{0x00, 0x11, 0x22, 0x33}));
  // Before the PIN is verified this file can be read but not written; the same kind of write
  // succeeds after verify() below.
  EXPECT_EQ(write("public.dat", 0, {9, 9}), 0x6982);
  EXPECT_EQ(sw(read("missing", 0, 4)), 0x6A93);
  ASSERT_EQ(verify(app, 1, "123456"), 0x9000);
  // The file ends at 32 bytes: 30 + 2 just fits, while 31 + 2 = 33 in the next line is refused.
  EXPECT_EQ(write("public.dat", 30, {7, 7}), 0x9000);
  EXPECT_EQ(write("public.dat", 31, {7, 7}), 0x6A84);
  // A read past the end is cut, not refused: of the 8 bytes asked for, the 2 up to offset 32 come
  // back.
  EXPECT_EQ(body(read("public.dat", 30, 8)), (Bytes{7, 7}));

  // Bytes 32 to 43 of this record come back unchanged as the 12 bytes of file information below.
  // The size 16 is the low byte of a big-endian number at 32 to 35.
  Bytes record(44, 0);
  std::string name = "new.bin";
  std::copy(name.begin(), name.end(), record.begin());
  record[35] = 16;
  record[36] = 0x10;
  record[40] = 0x10;
  EXPECT_EQ(sw(send(apdu13(0x80, 0x30, static_cast<uint8_t>(app >> 8), static_cast<uint8_t>(app), record))), 0x9000);
  EXPECT_EQ(sw(send(apdu13(0x80, 0x30, static_cast<uint8_t>(app >> 8), static_cast<uint8_t>(app), record))), 0x6A92);
  Bytes info = body(send(apdu14(0x80, 0x36, static_cast<uint8_t>(app >> 8), static_cast<uint8_t>(app), Bytes(name.begin(), name.end()), 12)));
  EXPECT_EQ(info, (Bytes{0, 0, 0, 16, 0x10, 0, 0, 0, 0x10, 0, 0, 0}));
  Bytes list = body(send(apdu12(0x80, 0x34, static_cast<uint8_t>(app >> 8), static_cast<uint8_t>(app))));
  // The explicit length is needed because the string would otherwise stop at its first zero: 11 +
  // 8 + 1 = 20.
  EXPECT_EQ(std::string(list.begin(), list.end()), std::string("public.dat\0new.bin\0\0", 20));
}

TEST_F(CardTest, ContainerInformationAndLoginRules) {
  uint16_t app = open_app();
  Bytes name_data;
  be16(name_data, app);
  add(name_data, std::string("c1"));
  Bytes info = body(send(apdu14(0x80, 0x4A, 0, 0, name_data, 11)));
  EXPECT_EQ(info, (Bytes{1, 0, 0, 4, 0, 0, 0, 1, 0, 1, 0}));
  Bytes create;
  be16(create, app);
  add(create, std::string("c2"));
  EXPECT_EQ(sw(send(apdu14(0x80, 0x40, 0, 0, create, 2))), 0x6982);
  ASSERT_EQ(verify(app, 1, "123456"), 0x9000);
  Bytes r = send(apdu14(0x80, 0x40, 0, 0, create, 2));
  EXPECT_EQ(sw(r), 0x9000);
  EXPECT_EQ(body(r), (Bytes{0, 2}));
  Bytes list = body(send(apdu13(0x80, 0x46, 0, 0, Bytes{static_cast<uint8_t>(app >> 8), static_cast<uint8_t>(app)})));
  EXPECT_EQ(std::string(list.begin(), list.end()), std::string("c1\0c2\0\0", 7));
  // Closing the application drops the login.
  EXPECT_EQ(sw(send(apdu13(0x80, 0x28, 0, 0, Bytes{static_cast<uint8_t>(app >> 8), static_cast<uint8_t>(app)}))), 0x9000);
  // A new name, c3, leaves the lost login as the reason for the refusal; c2 exists already.
  create.back() = '3';
  EXPECT_EQ(sw(send(apdu14(0x80, 0x40, 0, 0, create, 2))), 0x6982);
}

TEST_F(CardTest, ReservedApplicationAndContainersAreOpenableButNotListed) {
  const std::string reserved("\xC8\xC5\xE6\xC7\xE5\xE9\xA5\xC3", 8);
  uint16_t device_app = open_app(reserved);
  ASSERT_NE(device_app, 0);
  uint16_t device_cont = container_id(device_app, reserved);
  Bytes load;
  be16(load, device_app);
  be16(load, device_cont);
  be32(load, 0x401);
  // Appends 32 key bytes of 0x11 to the IDs and the algorithm. No verify() came before, so loading
  // a session key here needs no PIN.
  load.resize(load.size() + 32, 0x11);
  EXPECT_EQ(sw(send(apdu14(0xC0, 0x12, 0, 0, load))), 0x9000);
  // Every application holds the reserved container as well.
  uint16_t app = open_app();
  EXPECT_NE(container_id(app, reserved), 0);
  Bytes apps = body(send(apdu12(0x80, 0x22, 0, 0)));
  // The reserved application was opened above and still does not appear in the list.
  EXPECT_EQ(std::string(apps.begin(), apps.end()), std::string("APP1\0\0", 6));
  Bytes conts = body(send(apdu13(0x80, 0x46, 0, 0, Bytes{static_cast<uint8_t>(app >> 8), static_cast<uint8_t>(app)})));
  EXPECT_EQ(std::string(conts.begin(), conts.end()), std::string("c1\0\0", 4));

  // With the setting off, the name that opened at the start of the test is refused as unknown.
  token.load_profile_text(std::string("reserved_objects = no\n") + kProfile);
  EXPECT_EQ(sw(send(apdu14(0x80, 0x26, 0, 0, Bytes(reserved.begin(), reserved.end()), 10))), 0x6A88);
}

}  // namespace
}  // namespace kit
