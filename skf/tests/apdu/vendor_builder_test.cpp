/*
 * Byte-exact checks of the command builder for the C0 class. Each row pairs a builder call with
 * the hex text its bytes must match, or with "refused" when the builder must produce no command.
 * Nothing is sent to a device, so the rows do not depend on each other or on their order.
 */
#include "skf/apdu/sc_vendor_builder.h"

#include <gtest/gtest.h>

#include "skf/tests/apdu/apdu_test_util.h"

namespace {

using B = sc_vendor_builder;

TEST(VendorBuilder, Commands) {
  // The three patterns start at different values, so a swapped or shifted field changes the
  // expected hex.
  const std::vector<BYTE> record = pattern(288, 0x10);
  const std::vector<BYTE> key = pattern(32, 0xA0);
  const std::vector<BYTE> oem = pattern(128, 0x40);
  // Format's length field 01 4A is 330: 8 bytes of text, the 288-byte record, the 32-byte key and
  // the two retry bytes.
  check_commands({
      {"Format",
       [&] { return B::Format(record.data(), key.data(), 10, 10, 0); },
       "C0 00 00 00 00 01 4A 664B524F527A6762" + hex(record) + hex(key) + "0A 0A"},
      {"Format with option and retry bytes",
       [&] { return B::Format(record.data(), key.data(), 8, 6, 0x101); },
       "C0 00 01 00 00 01 4A 664B524F527A6762" + hex(record) + hex(key) + "08 06"},
      {"Format without a record", [&] { return B::Format(nullptr, key.data(), 10, 10, 0); },
       "refused"},
      {"GetFSMaxCap", [] { return B::GetFSMaxCap(); }, "C0 02 00 00 00 00 04"},
      {"GetRawHWSN", [] { return B::GetRawHWSN(); }, "C0 04 00 00 00 00 00"},
      {"BackToBootloader", [] { return B::BackToBootloader("fKRORzgb"); },
       "C0 06 00 00 00 00 08 664B524F527A6762"},
      {"BackToBootloader sends 8 bytes of a longer text",
       [] { return B::BackToBootloader("0123456789"); }, "C0 06 00 00 00 00 08 3031323334353637"},
      {"BackToBootloader pads a short text", [] { return B::BackToBootloader("ab"); },
       "C0 06 00 00 00 00 08 6162000000000000"},
      {"ReadOemInfo 128 at 128", [] { return B::ReadOemInfo(128, 128); },
       "C0 0A 00 80 00 00 80"},
      {"ReadOemInfo offset big-endian in P1 P2", [] { return B::ReadOemInfo(0x0203, 0x0400); },
       "C0 0A 02 03 00 04 00"},
      {"WriteOemInfo", [&] { return B::WriteOemInfo(0, oem.data(), 128); },
       "C0 0C 00 00 00 00 80" + hex(oem)},
      {"LockCos", [&] { return B::LockCos(key.data(), 3); }, "C0 0E 00 00 00 00 03 A0A1A2"},
  });
}

}  // namespace
