#include "skf/crypto/sm4.h"

#include <gtest/gtest.h>

#include <cstring>

#include "skf/tests/crypto/ossl_oracle.h"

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

TEST(Sm4, StandardMillionFoldExample) {
    skf::sm4_context ctx;
    skf::sm4_setkey_enc(&ctx, kKey.data());
    bytes block = kKey;
    for (int i = 0; i < 1000000; ++i) skf::sm4_crypt_block(&ctx, block.data(), block.data());
    EXPECT_EQ(block, oracle::hex("595298c7c6fd271f0402f804c33d3f66"));
}

TEST(Sm4, PartialLengthTransformsWholeBlock) {
    bytes buf = kKey;
    skf::sm4_crypt_ecb(kKey.data(), buf.data(), 8, 1);
    EXPECT_EQ(buf, oracle::hex("681edf34d206965e86b3e94f536e4246"));
}

TEST(Sm4, EcbAgreesWithOpenSsl) {
    for (size_t blocks : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 31u, 64u, 257u}) {
        bytes key = oracle::random_bytes(16);
        bytes data = oracle::random_bytes(blocks * 16);
        bytes enc = data;
        skf::sm4_crypt_ecb(key.data(), enc.data(), static_cast<int32_t>(enc.size()), 1);
        EXPECT_EQ(enc, oracle::sm4("SM4-ECB", key, {}, data, 1)) << blocks;
        skf::sm4_crypt_ecb(key.data(), enc.data(), static_cast<int32_t>(enc.size()), 0);
        EXPECT_EQ(enc, data) << blocks;
    }
}

// CBC fed in pieces: the chaining value carries over between calls.
TEST(Sm4, CbcInPiecesAgreesWithOpenSsl) {
    const std::vector<std::vector<size_t>> splits = {{1}, {4}, {5}, {3, 4, 1}, {1, 1, 9, 2}, {16, 17}, {64, 1, 3}};
    for (const auto& pieces : splits) {
        size_t total = 0;
        for (size_t p : pieces) total += p;
        bytes key = oracle::random_bytes(16), iv = oracle::random_bytes(16), data = oracle::random_bytes(total * 16);
        skf::sm4_context enc_ctx, dec_ctx;
        skf::sm4_setkey_enc(&enc_ctx, key.data());
        skf::sm4_setkey_dec(&dec_ctx, key.data());
        bytes out(data.size()), back(data.size());
        bytes chain = iv, dchain = iv;
        size_t off = 0;
        for (size_t p : pieces) {
            skf::sm4_cbc_encrypt(&enc_ctx, chain.data(), data.data() + off, out.data() + off, p);
            off += p * 16;
        }
        EXPECT_EQ(out, oracle::sm4("SM4-CBC", key, iv, data, 1));
        off = 0;
        for (size_t p : pieces) {
            skf::sm4_cbc_decrypt(&dec_ctx, dchain.data(), out.data() + off, back.data() + off, p);
            off += p * 16;
        }
        EXPECT_EQ(back, data);
        // In place as well.
        bytes inplace = out;
        bytes ichain = iv;
        skf::sm4_cbc_decrypt(&dec_ctx, ichain.data(), inplace.data(), inplace.data(), total);
        EXPECT_EQ(inplace, data);
    }
}

}  // namespace
