/*
 * Checks SM3 on each processor path the machine supports, against fixed digests and against
 * OpenSSL. The Sm3Core tests run once per path: their fixture forces the path before a test and
 * restores the earlier one afterwards. Two of them hash through digest_in_steps, which varies how
 * the input is cut up; the other two work on the context's state and byte count directly. The
 * CpuPaths tests check how a path is chosen and need no fixture.
 */
#include "hostcrypto/sm3.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <string>

#include "hostcrypto/tests/core/cpu_path_param.h"
#include "testing/oracle/ossl_oracle.h"

using oracle::bytes;
namespace sm3 = hostcrypto::sm3;

namespace {

// The last piece is cut to what remains, so a step above the data size gives a single update.
// Empty data gets no update at all, only init and finish. The step must not be 0, or the loop
// would not advance.
bytes digest_in_steps(const bytes& data, size_t step) {
    sm3::context ctx;
    sm3::init(&ctx);
    for (size_t off = 0; off < data.size(); off += step)
        sm3::update(&ctx, data.data() + off, std::min(step, data.size() - off));
    bytes out(32);
    sm3::finish(&ctx, out.data());
    return out;
}

class Sm3Core : public ForcedCpuPath {};

TEST_P(Sm3Core, StandardExamples) {
    std::string abcd;
    // Sixteen times four bytes is 64, exactly one block, so the padding has to fill a second block
    // by itself.
    for (int i = 0; i < 16; ++i) abcd += "abcd";
    const struct { std::string msg, hex; } cases[] = {
        {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {abcd, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
        {"", "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"},
    };
    for (const auto& c : cases) {
        bytes msg(c.msg.begin(), c.msg.end());
        // The + 1 keeps the step nonzero for the empty message.
        EXPECT_EQ(digest_in_steps(msg, msg.size() + 1), oracle::hex(c.hex)) << c.msg;
        EXPECT_EQ(digest_in_steps(msg, 1), oracle::hex(c.hex)) << c.msg;
    }
}

// Lengths around the padding boundaries and long runs of whole blocks, fed whole and split at
// block boundaries and off them.
TEST_P(Sm3Core, AgreesWithOpenSslAcrossLengthsAndSplits) {
    // With the 0x80 byte and the 8-byte bit count, 55 bytes fill one block exactly (55 + 1 + 8 =
    // 64), while 56 spill into a second; 119 and 120 repeat this one block later.
    for (size_t n : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 1000u, 4096u, 65536u + 7u}) {
        bytes data = oracle::random_bytes(n);
        bytes expected = oracle::sm3(data);
        for (size_t step : {n + 1, size_t(1), size_t(7), size_t(63), size_t(64), size_t(65), size_t(200), size_t(4099)})
            EXPECT_EQ(digest_in_steps(data, step), expected) << n << " step " << step;
    }
}

TEST_P(Sm3Core, CompressBlocksEqualsOneBlockAtATime) {
    bytes data = oracle::random_bytes(64 * 9);
    sm3::context a, b;
    sm3::init(&a);
    sm3::init(&b);
    sm3::compress_blocks(a.state, data.data(), 9);
    for (size_t i = 0; i < 9; ++i) sm3::compress_blocks(b.state, data.data() + 64 * i, 1);
    EXPECT_TRUE(std::equal(a.state, a.state + 8, b.state));
}

// A count beyond 2^32 bytes carries into the high word and into the bit count of the padding.
TEST_P(Sm3Core, ByteCountCarriesIntoHighWord) {
    sm3::context ctx;
    sm3::init(&ctx);
    // The low word starts at 2^32 - 64, so one 64-byte update wraps it to 0 and carries 1 into the
    // high word, without hashing 4 GiB.
    ctx.total[0] = 0xFFFFFFC0u;
    bytes block(64, 0x5A);
    sm3::update(&ctx, block.data(), 64);
    EXPECT_EQ(ctx.total[0], 0u);
    EXPECT_EQ(ctx.total[1], 1u);

    // The copy has the same chaining state and differs only in the high word, so the digests can
    // differ only if finish puts that word into the padding.
    sm3::context low = ctx;
    low.total[1] = 0;
    bytes with_high(32), without(32);
    sm3::finish(&ctx, with_high.data());
    sm3::finish(&low, without.data());
    EXPECT_NE(with_high, without);
}

INSTANTIATE_FOR_CPU_PATHS(Sm3Core);

TEST(CpuPaths, GenericIsAlwaysThereAndUnknownPathsAreRefused) {
    auto paths = hostcrypto::supported_cpu_paths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), hostcrypto::cpu_path::generic);
    hostcrypto::cpu_path before = hostcrypto::active_cpu_path();
    EXPECT_FALSE(hostcrypto::force_cpu_path(static_cast<hostcrypto::cpu_path>(99)));
    EXPECT_EQ(hostcrypto::active_cpu_path(), before);
}

// The environment variable picks the plain path; "0" or empty leaves the best one.
TEST(CpuPaths, EnvironmentForcesThePlainPath) {
    // Relies on the list being ordered with the generic path first and the best one last.
    const hostcrypto::cpu_path best = hostcrypto::supported_cpu_paths().back();
    const struct {
        const char* value;
        hostcrypto::cpu_path expected;
    } cases[] = {{nullptr, best}, {"1", hostcrypto::cpu_path::generic}, {"yes", hostcrypto::cpu_path::generic},
                 {"0", best}, {"", best}};
    for (const auto& c : cases) {
        if (c.value)
            setenv(hostcrypto::kPlainPathVariable, c.value, 1);
        else
            unsetenv(hostcrypto::kPlainPathVariable);
        EXPECT_EQ(hostcrypto::default_cpu_path(), c.expected) << (c.value ? c.value : "(unset)");
    }
    // Leaves the variable unset for tests that run later in this process.
    unsetenv(hostcrypto::kPlainPathVariable);
}

}  // namespace
