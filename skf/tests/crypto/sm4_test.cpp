// The token library's SM4 interface; the algorithm's known answers and the OpenSSL comparison over
// every processor path are the shared core's tests.
#include "skf/crypto/sm4.h"

#include <gtest/gtest.h>

#include "testing/oracle/ossl_oracle.h"

using oracle::bytes;

namespace {

const bytes kKey = oracle::hex("0123456789abcdeffedcba9876543210");

TEST(Sm4, StandardExampleAndInverse) {
    bytes block = kKey;
    skf::sm4_crypt_ecb(kKey.data(), block.data(), 16, 1);
    EXPECT_EQ(block, oracle::hex("681edf34d206965e86b3e94f536e4246"));
    skf::sm4_crypt_ecb(kKey.data(), block.data(), 16, 0);
    EXPECT_EQ(block, kKey);
}

// The length is rounded up to a block: 8 still rewrites all 16 bytes, so a caller's buffer must
// hold the whole block.
TEST(Sm4, PartialLengthTransformsWholeBlock) {
    bytes buf = kKey;
    skf::sm4_crypt_ecb(kKey.data(), buf.data(), 8, 1);
    EXPECT_EQ(buf, oracle::hex("681edf34d206965e86b3e94f536e4246"));
}

TEST(Sm4, KeySetUpsAndModesReachTheCore) {
    bytes key = oracle::random_bytes(16), iv = oracle::random_bytes(16), data = oracle::random_bytes(5 * 16);
    skf::sm4_context enc, dec;
    skf::sm4_setkey_enc(&enc, key.data());
    skf::sm4_setkey_dec(&dec, key.data());
    EXPECT_EQ(enc.mode, 1);
    // Both set-ups leave mode at 1, so it does not tell the direction; the order of the round keys
    // does.
    EXPECT_EQ(dec.mode, 1);
    // SM4 decrypts with the same rounds and the round keys reversed, so dec.rk[0] equals
    // enc.rk[31].
    for (int i = 0; i < 32; ++i) EXPECT_EQ(dec.rk[i], enc.rk[31 - i]);

    bytes out(data.size()), chain = iv;
    skf::sm4_ecb_blocks(&enc, data.data(), out.data(), 5);
    EXPECT_EQ(out, oracle::sm4("SM4-ECB", key, {}, data, 1));
    skf::sm4_cbc_encrypt(&enc, chain.data(), data.data(), out.data(), 5);
    EXPECT_EQ(out, oracle::sm4("SM4-CBC", key, iv, data, 1));
    // Decryption must start from the original vector, whatever encryption left in chain.
    chain = iv;
    // Input and output are the same buffer, so each cipher block has to be kept for chaining
    // before its plaintext overwrites it.
    skf::sm4_cbc_decrypt(&dec, chain.data(), out.data(), out.data(), 5);
    EXPECT_EQ(out, data);
}

}  // namespace
