/*
 * Checks the two paddings and the four-byte SM4 MAC. The padding tests compare fixed rows of
 * lengths and tails, while the MAC test takes random keys, vectors and messages and rebuilds each
 * MAC from OpenSSL's CBC output.
 */
#include "skf/crypto/sm4_mac.h"

#include <gtest/gtest.h>

#include "testing/oracle/ossl_oracle.h"

using oracle::bytes;

namespace {

TEST(IsoPad, Lengths) {
    struct row { uint32_t n, padded; };
    for (row r : {row{14, 16}, row{15, 16}, row{16, 32}, row{0, 16}, row{17, 32}}) {
        // Sixteen spare bytes hold the longest padding, the whole block added to an aligned
        // message (16 becomes 32). The 0xEE fill exposes a padding byte left unwritten.
        bytes buf(r.n + 16, 0xEE);
        EXPECT_EQ(skf::iso_pad(buf.data(), r.n, 16), r.padded) << r.n;
        EXPECT_EQ(buf[r.n], 0x80);
        for (uint32_t i = r.n + 1; i < r.padded; ++i) EXPECT_EQ(buf[i], 0) << r.n << " at " << i;
    }
}

TEST(PkcsPad, CountAndUnpad) {
    EXPECT_EQ(skf::pkcs_pad_count(16, 32), 16);
    EXPECT_EQ(skf::pkcs_pad_count(16, 29), 3);

    struct row { uint32_t n; bytes tail; int result; uint32_t out; };
    // Each tail overwrites the end of the data: {2, 3, 3} claims three bytes but one differs,
    // giving 2; a length of 30 is no whole number of blocks, giving 1.
    const row rows[] = {
        {32, {3, 3, 3}, 0, 29}, {32, {2, 3, 3}, 2, 0}, {32, {0}, 2, 0}, {32, {17}, 2, 0}, {30, {1}, 1, 0},
        {16, bytes(16, 16), 0, 0},
    };
    for (const row& r : rows) {
        bytes data(r.n, 0x41);
        std::copy(r.tail.begin(), r.tail.end(), data.end() - r.tail.size());
        uint32_t out = 12345;
        EXPECT_EQ(skf::pkcs_unpad(16, data.data(), r.n, &out), r.result);
        // On failure the output length must keep its earlier value.
        EXPECT_EQ(out, r.result == 0 ? r.out : 12345u);
    }
}

// CBC-MAC computed by OpenSSL over the message padded here: 0x80, then zeros to a whole block.
bytes reference_mac(const bytes& key, const bytes& iv, bytes msg) {
    msg.push_back(0x80);
    while (msg.size() % 16) msg.push_back(0);
    bytes cbc = oracle::sm4("SM4-CBC", key, iv, msg, 1);
    // The MAC is the first four bytes of the last cipher block.
    return bytes(cbc.end() - 16, cbc.end() - 12);
}

TEST(Sm4Mac4, AgreesWithOpenSslCbcMac) {
    for (size_t n : {0u, 1u, 6u, 15u, 16u, 17u, 31u, 32u, 100u, 10224u, 20000u}) {
        bytes key = oracle::random_bytes(16), iv = oracle::random_bytes(16), msg = oracle::random_bytes(n);
        uint8_t mac[4];
        skf::sm4_mac4(key.data(), iv.data(), msg.data(), static_cast<uint32_t>(n), mac);
        EXPECT_EQ(bytes(mac, mac + 4), reference_mac(key, iv, msg)) << n;
    }
}

}  // namespace
