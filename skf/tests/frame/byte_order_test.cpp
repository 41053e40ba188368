/*
 * Checks in-place byte reversal, the 16-bit swap and the big-endian stores and loads against fixed
 * values.
 */
#include "skf/frame/byte_order.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

TEST(ByteOrder, ReverseBytes) {
    const struct { bytes in, out; } cases[] = {
        {{1, 2, 3, 4}, {4, 3, 2, 1}}, {{1, 2, 3}, {3, 2, 1}}, {{7}, {7}}, {{}, {}},
    };
    // Copied by value, because the reversal overwrites its input.
    for (auto c : cases) {
        skf::reverse_bytes(c.in.data(), c.in.size());
        EXPECT_EQ(c.in, c.out);
    }
}

TEST(ByteOrder, BigEndianStores) {
    uint8_t b[4];
    // Only the low 16 bits are stored: 0x12345678 gives 56 78.
    skf::store_be16(0x12345678, b);
    EXPECT_EQ(bytes(b, b + 2), (bytes{0x56, 0x78}));
    skf::store_be32(0x12345678, b);
    EXPECT_EQ(bytes(b, b + 4), (bytes{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(skf::load_be32(b), 0x12345678u);
    EXPECT_EQ(skf::swap16(0x1234), 0x3412);
}

}  // namespace
