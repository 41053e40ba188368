/*
 * Tests the APDU object underneath the builders: encoding, size queries, stored state, reply
 * parsing and command chaining. A command is prepared with set_header, then set_data and set_le,
 * because set_header wipes whatever was there. serialize with a null buffer only reports a size,
 * and with a buffer it validates and writes. parse_reply later stores the response and status word
 * in the same object, where they stay until a valid reply or a new header replaces them.
 */
#include "skf/apdu/sc_apdu.h"

#include <gtest/gtest.h>

#include "skf/apdu/sc_apdu_builder.h"
#include "skf/tests/apdu/apdu_test_util.h"

namespace {

// One row of the encoding table. The low digit of the code selects the parts: 1 header only, 2 Le,
// 3 data, 4 both. The high digit selects the length form: 0 short, 1 extended, 2 chosen while
// encoding. For example, code 0x22 with Le 10 becomes 0x02 and ends in 0A, while Le 300 exceeds
// the short limit of 256, becomes 0x12 and ends in 00 01 2C.
struct encoding_case {
  DWORD code;
  size_t data_length;
  // The largest value of each form wraps to zero on the wire: 256 is sent as 00 in short form, and
  // 65536 as 00 00 in extended form, the same bytes that an extended Le of 0 gives.
  LONG le;
  // The size query is expected to succeed in every row, including those where this is an error.
  int result;            // of the byte encoding
  const char* prefix;    // wire bytes before the data
  const char* suffix;    // wire bytes after the data
  DWORD resolved;        // case code after encoding
};

// Every case code and length form, with the limits on both sides.
const encoding_case kEncodings[] = {
    {0x01, 0, 0, 0, "80 04 00 00", "", 0x01},
    {0x01, 1, 0, SC_APDU_CHECK_FAILED, "", "", 0x01},
    {0x01, 0, 1, SC_APDU_CHECK_FAILED, "", "", 0x01},
    {0x02, 0, 10, 0, "80 04 00 00 0A", "", 0x02},
    {0x02, 0, 256, 0, "80 04 00 00 00", "", 0x02},
    {0x02, 0, 257, SC_APDU_CHECK_FAILED, "", "", 0x02},
    {0x02, 3, 10, SC_APDU_CHECK_FAILED, "", "", 0x02},
    {0x03, 18, 0, 0, "80 04 00 00 12", "", 0x03},
    {0x03, 255, 0, 0, "80 04 00 00 FF", "", 0x03},
    {0x03, 256, 0, SC_APDU_CHECK_FAILED, "", "", 0x03},
    {0x03, 0, 0, SC_APDU_CHECK_FAILED, "", "", 0x03},
    {0x03, 4, 1, SC_APDU_CHECK_FAILED, "", "", 0x03},
    {0x04, 10, 20, 0, "80 04 00 00 0A", "", 0x04},
    {0x04, 10, 257, SC_APDU_CHECK_FAILED, "", "", 0x04},
    {0x04, 0, 20, SC_APDU_CHECK_FAILED, "", "", 0x04},
    {0x12, 0, 0, 0, "80 04 00 00 00 00 00", "", 0x12},
    {0x12, 0, 0x1234, 0, "80 04 00 00 00 12 34", "", 0x12},
    {0x12, 0, 65536, 0, "80 04 00 00 00 00 00", "", 0x12},
    {0x12, 0, 65537, SC_APDU_CHECK_FAILED, "", "", 0x12},
    {0x12, 2, 0, SC_APDU_CHECK_FAILED, "", "", 0x12},
    {0x13, 18, 0, 0, "80 04 00 00 00 00 12", "", 0x13},
    {0x13, 65535, 0, 0, "80 04 00 00 00 FF FF", "", 0x13},
    {0x13, 65536, 0, SC_APDU_CHECK_FAILED, "", "", 0x13},
    {0x13, 0, 0, SC_APDU_CHECK_FAILED, "", "", 0x13},
    {0x13, 5, 2, SC_APDU_CHECK_FAILED, "", "", 0x13},
    {0x14, 5, 3, 0, "80 04 00 00 00 00 05", "00 03", 0x14},
    {0x14, 5, 0, 0, "80 04 00 00 00 00 05", "00 00", 0x14},
    {0x14, 5, 65536, 0, "80 04 00 00 00 00 05", "00 00", 0x14},
    {0x14, 0, 3, SC_APDU_CHECK_FAILED, "", "", 0x14},
    {0x22, 0, 10, 0, "80 04 00 00 0A", "", 0x02},
    {0x22, 0, 300, 0, "80 04 00 00 00 01 2C", "", 0x12},
    {0x23, 4, 0, 0, "80 04 00 00 04", "", 0x03},
    {0x23, 300, 0, SC_APDU_CHECK_FAILED, "", "", 0x03},
    {0x24, 4, 256, 0, "80 04 00 00 04", "", 0x04},
    {0x24, 4, 300, 0, "80 04 00 00 00 00 04", "01 2C", 0x14},
    {0x00, 0, 0, SC_APDU_CHECK_FAILED, "", "", 0x00},
    {0x05, 4, 0, SC_APDU_CHECK_FAILED, "", "", 0x05},
    {0x21, 0, 0, SC_APDU_CHECK_FAILED, "", "", 0x21},
    {0x11, 0, 0, SC_APDU_NO_ENCODING, "", "", 0x11},
    {0x34, 4, 0, SC_APDU_NO_ENCODING, "", "", 0x34},
};

TEST(ScApdu, EncodesEveryCaseAndLengthForm) {
  for (const encoding_case& c : kEncodings) {
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << c.code << std::dec << " Lc "
                                    << c.data_length << " Le " << c.le);
    sc_apdu apdu;
    apdu.set_header(c.code, 0x80, 0x04, 0x00, 0x00, "Test");
    const std::vector<BYTE> data = pattern(c.data_length);
    // For rows without data the vector is empty and its pointer may be null, which set_data
    // accepts as long as the count is 0.
    ASSERT_EQ(apdu.set_data(data.data(), data.size()), 0);
    apdu.set_le(c.le);

    DWORD size = 0;
    // The size query runs first and must already have settled the automatic codes, since case_code
    // is compared before any bytes are written.
    ASSERT_EQ(apdu.serialize(nullptr, &size), 0);
    EXPECT_EQ(apdu.case_code(), c.resolved);
    // The 16 spare bytes hold a marker that reveals a write past the end. They also keep the
    // buffer pointer non-null when the reported size is 0, so the next call is a real encoding and
    // not a second size query.
    std::vector<BYTE> out(size + 16, 0xEE);
    DWORD len = static_cast<DWORD>(out.size());
    ASSERT_EQ(apdu.serialize(out.data(), &len), c.result);
    if (c.result != 0) continue;
    const std::string expected = norm(c.prefix) + hex(data) + norm(c.suffix);
    EXPECT_EQ(len, expected.size() / 2);
    EXPECT_EQ(size, len);
    EXPECT_EQ(apdu.encoded_length(), len);
    EXPECT_EQ(hex(out.data(), len), expected);
    EXPECT_EQ(out[len], 0xEE) << "nothing written past the encoding";
  }
}

// A successful size query says nothing about validity. Code 0x01 with Le 1 is rejected when
// encoded, yet the query returns 4, the bare header, and an unknown code such as 0x07 returns
// success with size 0.
TEST(ScApdu, SizeQueryReportsTheResolvedFormAndChecksNothing) {
  sc_apdu apdu;
  apdu.set_header(0x22, 0x80, 0x04, 0, 0, nullptr);
  apdu.set_le(10);
  DWORD size = 0;
  EXPECT_EQ(apdu.serialize(nullptr, &size), 0);
  EXPECT_EQ(size, 5u);

  sc_apdu bad;
  bad.set_header(0x01, 0x80, 0x04, 0, 0, nullptr);
  bad.set_le(1);
  EXPECT_EQ(bad.serialize(nullptr, &size), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(bad.encoded_length(), 4u);

  sc_apdu none;
  none.set_header(0x07, 0x80, 0x04, 0, 0, nullptr);
  EXPECT_EQ(none.serialize(nullptr, &size), 0);
  EXPECT_EQ(size, 0u);
}

TEST(ScApdu, RefusesShortOutputAndMissingLength) {
  sc_apdu apdu;
  apdu.set_header(0x13, 0x80, 0x02, 0, 0, "SetLabel");
  const std::vector<BYTE> data = pattern(18);
  apdu.set_data(data.data(), data.size());
  // The encoding needs 4 + 3 + 18 = 25 bytes, so 24 is one too few. On this failure neither the
  // buffer nor the length may change.
  std::vector<BYTE> out(24, 0xEE);
  DWORD len = 24;
  EXPECT_EQ(apdu.serialize(out.data(), &len), SC_APDU_BUFFER_SHORT);
  EXPECT_EQ(len, 24u);
  EXPECT_EQ(out, std::vector<BYTE>(24, 0xEE));
  EXPECT_EQ(apdu.serialize(out.data(), nullptr), SC_APDU_CHECK_FAILED);
  EXPECT_EQ(apdu.serialize(nullptr, nullptr), SC_APDU_CHECK_FAILED);
}

// The error text shows that a command existed and failed while encoding, unlike the word refused,
// which the builder tests expect when no command is produced.
TEST(ScApdu, NegativeLengthsFailTheCheck) {
  sc_apdu apdu;
  apdu.set_header(0x12, 0x80, 0x04, 0, 0, nullptr);
  apdu.set_le(-1);
  EXPECT_EQ(encode(&apdu), "error -1300");
}

TEST(ScApdu, SetDataRefusesMissingBytes) {
  sc_apdu apdu;
  apdu.set_header(0x13, 0x80, 0x02, 0, 0, nullptr);
  EXPECT_EQ(apdu.set_data(nullptr, 4), SC_APDU_CHECK_FAILED);
  EXPECT_EQ(apdu.lc(), 0);
  EXPECT_EQ(apdu.set_data(nullptr, 0), 0);
  // A second set_data replaces the first instead of appending, so 5 bytes followed by 3 leave 3.
  const std::vector<BYTE> a = pattern(5), b = pattern(3, 0x40);
  apdu.set_data(a.data(), a.size());
  apdu.set_data(b.data(), b.size());
  EXPECT_EQ(apdu.lc(), 3);
  EXPECT_EQ(apdu.data_length(), 3u);
  EXPECT_EQ(hex(apdu.data(), apdu.data_length()), "404142");
}

TEST(ScApdu, SetHeaderClearsEverythingAndKeepsLowBytes) {
  sc_apdu apdu;
  apdu.set_header(0x14, 0x80, 0x04, 0, 0, "First");
  const std::vector<BYTE> data = pattern(4);
  apdu.set_data(data.data(), data.size());
  apdu.set_le(9);
  apdu.set_timeout(500);
  // A reply with two data bytes and a status gives set_header something to clear, so the zero and
  // null checks below are not met by a fresh object.
  const BYTE reply[] = {1, 2, 0x90, 0x00};
  apdu.parse_reply(reply, sizeof(reply));

  const std::string long_name(80, 'n');
  // Each value exceeds one byte so that masking is visible: 0x1C0 is kept as C0 and 0x4FF as FF.
  // The 80-character name is cut to 64.
  apdu.set_header(0x12, 0x1C0, 0x2A4, 0x301, 0x4FF, long_name.c_str());
  EXPECT_EQ(apdu.cla(), 0xC0);
  EXPECT_EQ(apdu.ins(), 0xA4);
  EXPECT_EQ(apdu.p1(), 0x01);
  EXPECT_EQ(apdu.p2(), 0xFF);
  EXPECT_EQ(apdu.lc(), 0);
  EXPECT_EQ(apdu.le(), 0);
  EXPECT_EQ(apdu.data(), nullptr);
  EXPECT_EQ(apdu.timeout(), 0u);
  EXPECT_EQ(apdu.status_word(), 0u);
  LONG len = -1;
  EXPECT_EQ(apdu.response(&len), nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(std::string(apdu.name()), std::string(64, 'n'));
}

TEST(ScApdu, ParsesRepliesIntoDataAndStatusWord) {
  sc_apdu apdu;
  apdu.set_header(0x12, 0x80, 0x04, 0, 0, "GetDevInfo");

  const BYTE only_sw[] = {0x90, 0x00};
  EXPECT_EQ(apdu.parse_reply(only_sw, 2), 0);
  EXPECT_EQ(apdu.status_word(), 0x9000u);
  LONG len = -1;
  EXPECT_EQ(apdu.response(&len), nullptr);
  EXPECT_EQ(len, 0);

  // The last two bytes are the status word and everything before them is response data, so five
  // bytes split into three of data and 6A9E.
  const BYTE with_data[] = {0xAA, 0xBB, 0xCC, 0x6A, 0x9E};
  EXPECT_EQ(apdu.parse_reply(with_data, sizeof(with_data)), 0);
  EXPECT_EQ(apdu.status_word(), 0x6A9Eu);
  EXPECT_EQ(apdu.sw1(), 0x6Au);
  EXPECT_EQ(apdu.sw2(), 0x9Eu);
  const BYTE* r = apdu.response(&len);
  ASSERT_EQ(len, 3);
  EXPECT_EQ(hex(r, 3), "AABBCC");

  // A reply shorter than two bytes cannot hold a status word. It is rejected and the previous
  // result stays readable, whereas a valid reply with only a status drops the old data.
  const BYTE one[] = {0x63};
  EXPECT_EQ(apdu.parse_reply(one, 1), SC_APDU_NO_ENCODING);
  EXPECT_EQ(apdu.parse_reply(nullptr, 4), SC_APDU_NO_ENCODING);
  EXPECT_EQ(apdu.status_word(), 0x6A9Eu);
  r = apdu.response(&len);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(hex(r, 3), "AABBCC");

  EXPECT_EQ(apdu.parse_reply(only_sw, 2), 0);
  EXPECT_EQ(apdu.response(&len), nullptr);
  EXPECT_EQ(len, 0);
}

TEST(ScApdu, ChainingBitAndContinuation) {
  sc_apdu first;
  first.set_header(0x13, 0x80, 0x4C, 0, 0, "ImportCertificate");
  const std::vector<BYTE> head = pattern(9);
  first.set_data(head.data(), head.size());
  first.set_le(7);
  first.set_timeout(300);
  EXPECT_EQ(first.set_chained(), 0x90);
  EXPECT_EQ(first.set_chained(), 0x90);

  const std::vector<BYTE> piece = pattern(40, 0x10);
  // The continuation takes over the header, chaining bit, case code and name, but not Le 7 or the
  // timeout of 300. Case 0x13 carries no Le, and a non-zero one would fail the check when
  // encoding.
  sc_apdu_ptr next = sc_apdu_builder::continuation(first, piece.data(), 40);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->case_code(), 0x13u);
  EXPECT_EQ(next->le(), 0);
  EXPECT_EQ(next->timeout(), 0u);
  EXPECT_STREQ(next->name(), "ImportCertificate");
  EXPECT_EQ(encode(next), "904C0000000028" + hex(piece));
  // The chaining bit is inherited, so it has to be cleared on the final piece; only CLA changes,
  // from 90 to 80.
  EXPECT_EQ(next->clear_chained(), 0x80);
  EXPECT_EQ(encode(next), "804C0000000028" + hex(piece));

  sc_apdu vendor;
  vendor.set_header(0x13, 0xC0, 0x20, 1, 0, nullptr);
  EXPECT_EQ(vendor.set_chained(), 0xD0);
  EXPECT_EQ(vendor.clear_chained(), 0xC0);

  EXPECT_FALSE(sc_apdu_builder::continuation(first, nullptr, 5));
}

}  // namespace
