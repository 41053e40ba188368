#include "skf/crypto/sm3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "skf/tests/crypto/ossl_oracle.h"

using oracle::bytes;

namespace {

bytes digest_of(const bytes& data) {
    bytes out(32);
    skf::sm3_digest(data.data(), static_cast<int32_t>(data.size()), out.data());
    return out;
}

TEST(Sm3, StandardExamples) {
    std::string abc = "abc", abcd;
    for (int i = 0; i < 16; ++i) abcd += "abcd";
    const struct { std::string msg, hex; } cases[] = {
        {abc, "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {abcd, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
    };
    for (const auto& c : cases) {
        bytes msg(c.msg.begin(), c.msg.end());
        EXPECT_EQ(digest_of(msg), oracle::hex(c.hex));
        skf::sm3_context ctx;
        skf::sm3_init(&ctx);
        for (uint8_t b : msg) skf::sm3_update(&ctx, &b, 1);
        bytes out(32);
        skf::sm3_finish(&ctx, out.data());
        EXPECT_EQ(out, oracle::hex(c.hex));
    }
}

TEST(Sm3, AgreesWithOpenSslAcrossLengthsAndSplits) {
    for (size_t n : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 1000u, 4096u, 65536u + 7u}) {
        bytes data = oracle::random_bytes(n);
        bytes expected = oracle::sm3(data);
        EXPECT_EQ(digest_of(data), expected) << n;
        // Split at block boundaries and off them.
        for (size_t step : {1u, 7u, 63u, 64u, 65u, 200u}) {
            skf::sm3_context ctx;
            skf::sm3_init(&ctx);
            for (size_t off = 0; off < n; off += step)
                skf::sm3_update(&ctx, data.data() + off, static_cast<int32_t>(std::min(step, n - off)));
            bytes out(32);
            skf::sm3_finish(&ctx, out.data());
            EXPECT_EQ(out, expected) << n << " step " << step;
        }
    }
}

TEST(Sm3, ZeroAndNegativeLengthsChangeNothing) {
    skf::sm3_context a, b;
    skf::sm3_init(&a);
    uint8_t x[4] = {1, 2, 3, 4};
    skf::sm3_update(&a, x, 3);
    b = a;
    skf::sm3_update(&a, x, 0);
    skf::sm3_update(&a, x, -5);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a)));
}

TEST(Sm3, ByteCountCarriesIntoHighWord) {
    skf::sm3_context ctx;
    skf::sm3_init(&ctx);
    ctx.total[0] = 0xFFFFFFC0u;  // a whole number of blocks fed, buffer empty
    bytes block(64, 0x5A);
    skf::sm3_update(&ctx, block.data(), 64);
    EXPECT_EQ(ctx.total[0], 0u);
    EXPECT_EQ(ctx.total[1], 1u);
}

}  // namespace
