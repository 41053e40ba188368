// Every command of the table, fed random headers and data in every length form, answers a
// status word and never crashes; random byte strings likewise.
#include <random>

#include "testing/token/CommandTable.h"
#include "testing/token/tests/TokenFixture.h"

namespace kit {
namespace {

class RobustnessTest : public TokenFixture {
 protected:
  Bytes random_bytes(size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng() & 0xFF);
    return b;
  }
  std::mt19937 rng{20240601};
};

TEST_F(RobustnessTest, EveryCommandAnswersRandomInput) {
  uint16_t app = open_app();
  ASSERT_EQ(verify(app, 1, "123456"), 0x9000);
  for (const sim_token::CommandRow& row : sim_token::CommandTable::standard().rows()) {
    for (int round = 0; round < 24; ++round) {
      uint8_t p1 = row.p1 >= 0 ? static_cast<uint8_t>(row.p1) : static_cast<uint8_t>(rng() & 3);
      uint8_t p2 = row.p2 >= 0 ? static_cast<uint8_t>(row.p2) : static_cast<uint8_t>(rng() & 3);
      uint8_t cla = row.cla | ((round % 5 == 4) ? 0x10 : 0);
      size_t n = (round % 3 == 0) ? rng() % 8 : rng() % 400;
      Bytes data = random_bytes(n);
      // Most rounds start with the real application and container IDs so that deeper code runs.
      if (n >= 4 && round % 2 == 0) {
        data[0] = static_cast<uint8_t>(app >> 8);
        data[1] = static_cast<uint8_t>(app);
        data[2] = 0;
        data[3] = 1;
      }
      Bytes apdu;
      switch (round % 4) {
        case 0: apdu = n ? apdu13(cla, row.ins, p1, p2, data) : apdu12(cla, row.ins, p1, p2, rng() & 0xFF); break;
        case 1: apdu = n ? apdu14(cla, row.ins, p1, p2, data, rng() & 0x3FF) : Bytes{cla, row.ins, p1, p2}; break;
        case 2: {
          apdu = {cla, row.ins, p1, p2, static_cast<uint8_t>(std::min<size_t>(n, 255))};
          apdu.insert(apdu.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(n, 255)));
          break;
        }
        default: apdu = {cla, row.ins, p1, p2}; add(apdu, data); break;
      }
      Bytes reply = send(apdu);
      ASSERT_GE(reply.size(), 2u) << row.name;
      ASSERT_LE(reply.size(), 65538u) << row.name;
    }
  }
  // The token still works normally afterwards.
  EXPECT_EQ(sw(send(apdu12(0x80, 0x04, 0, 0))), 0x9000);
}

TEST_F(RobustnessTest, RandomByteStrings) {
  for (int i = 0; i < 3000; ++i) {
    Bytes raw = random_bytes(rng() % 40);
    if (raw.size() > 1 && i % 2) raw[0] = (i % 4 == 1) ? 0x80 : 0xC0;
    ASSERT_GE(send(raw).size(), 2u);
  }
}

}  // namespace
}  // namespace kit
