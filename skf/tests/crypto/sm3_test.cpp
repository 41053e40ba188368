// The token library's SM3 interface; the algorithm's known answers and the OpenSSL comparison are the
// shared core's tests.
#include "skf/crypto/sm3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testing/oracle/ossl_oracle.h"

using oracle::bytes;

namespace {

// The one-shot form and one context fed byte by byte through the signed-length update.
TEST(Sm3, OneShotAndByteByByteGiveTheStandardDigest) {
    const std::string abc = "abc";
    const bytes expected = oracle::hex("66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    bytes msg(abc.begin(), abc.end()), out(32);
    skf::sm3_digest(msg.data(), static_cast<int32_t>(msg.size()), out.data());
    EXPECT_EQ(out, expected);
    skf::sm3_context ctx;
    skf::sm3_init(&ctx);
    for (uint8_t b : msg) skf::sm3_update(&ctx, &b, 1);
    skf::sm3_finish(&ctx, out.data());
    EXPECT_EQ(out, expected);
}

TEST(Sm3, CompressIsOneBlockOfTheStream) {
    bytes block = oracle::random_bytes(64);
    skf::sm3_context a, b;
    skf::sm3_init(&a);
    skf::sm3_init(&b);
    skf::sm3_compress(&a, block.data());
    skf::sm3_update(&b, block.data(), 64);
    EXPECT_EQ(0, std::memcmp(a.state, b.state, sizeof(a.state)));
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

}  // namespace
