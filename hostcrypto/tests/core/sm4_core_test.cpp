/*
 * Checks SM4 single blocks, ECB and CBC on each processor path the machine supports, against fixed
 * vectors and OpenSSL. The keys struct supplies both key schedules, and the fixture forces one
 * path per test run. Block counts are chosen to hit whole groups of the kernels as well as their
 * leftovers. Most results are also decrypted back, often in the same buffer, since the kernels
 * have to read a group before they overwrite it.
 */
#include "hostcrypto/sm4.h"

#include <gtest/gtest.h>

#include <vector>

#include "hostcrypto/tests/core/cpu_path_param.h"
#include "testing/oracle/ossl_oracle.h"

using oracle::bytes;
namespace sm4 = hostcrypto::sm4;

namespace {

const bytes kKey = oracle::hex("0123456789abcdeffedcba9876543210");

// SM4 decrypts with the same rounds as it encrypts, taking the round keys in reverse order. So dec
// is a second expansion of the same key, reversed, and crypt_block or ecb_blocks goes either way
// depending on the array it is given.
struct keys {
    uint32_t enc[32], dec[32];
    explicit keys(const bytes& key) {
        sm4::expand_key(enc, key.data());
        sm4::expand_key(dec, key.data());
        sm4::reverse_keys(dec);
    }
};

class Sm4Core : public ForcedCpuPath {};

// In this example the key is also the plaintext, hence kKey in both places and as the expected
// result of the decryption.
TEST_P(Sm4Core, StandardExampleAndInverse) {
    keys k(kKey);
    bytes block(16);
    sm4::crypt_block(k.enc, kKey.data(), block.data());
    EXPECT_EQ(block, oracle::hex("681edf34d206965e86b3e94f536e4246"));
    sm4::crypt_block(k.dec, block.data(), block.data());
    EXPECT_EQ(block, kKey);
}

TEST_P(Sm4Core, StandardMillionFoldExample) {
    keys k(kKey);
    bytes block = kKey;
    // Each output is the next input in the same buffer, so one wrong bit in any round would spoil
    // the final value.
    for (int i = 0; i < 1000000; ++i) sm4::crypt_block(k.enc, block.data(), block.data());
    EXPECT_EQ(block, oracle::hex("595298c7c6fd271f0402f804c33d3f66"));
}

// Counts on both sides of the four-block kernel, separate buffers and in place.
TEST_P(Sm4Core, EcbAgreesWithOpenSsl) {
    for (size_t blocks : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 31u, 64u, 257u}) {
        bytes key = oracle::random_bytes(16), data = oracle::random_bytes(blocks * 16);
        keys k(key);
        bytes enc(data.size());
        sm4::ecb_blocks(k.enc, data.data(), enc.data(), blocks);
        EXPECT_EQ(enc, oracle::sm4("SM4-ECB", key, {}, data, 1)) << blocks;
        // Decrypts over its own input; the ciphertext has already been compared, so it may be lost
        // here.
        sm4::ecb_blocks(k.dec, enc.data(), enc.data(), blocks);
        EXPECT_EQ(enc, data) << blocks;
    }
}

// CBC fed in pieces: the chaining value carries over between calls; decryption also in place.
TEST_P(Sm4Core, CbcInPiecesAgreesWithOpenSsl) {
    // Lengths are in blocks: {3, 4, 1} is 8 blocks, fed at byte offsets 0, 48 and 112.
    const std::vector<std::vector<size_t>> splits = {{1}, {4}, {5}, {3, 4, 1}, {1, 1, 9, 2}, {16, 17}, {64, 1, 3}};
    for (const auto& pieces : splits) {
        size_t total = 0;
        for (size_t p : pieces) total += p;
        bytes key = oracle::random_bytes(16), iv = oracle::random_bytes(16), data = oracle::random_bytes(total * 16);
        keys k(key);
        // Encryption and decryption each get their own copy of the IV, because the calls overwrite
        // the chaining value they are given.
        bytes out(data.size()), back(data.size()), chain = iv, dchain = iv;
        size_t off = 0;
        for (size_t p : pieces) {
            sm4::cbc_encrypt_blocks(k.enc, chain.data(), data.data() + off, out.data() + off, p);
            // Decrypts the piece the line above has just produced, so both chaining values move
            // forward together and must be equal at the end.
            sm4::cbc_decrypt_blocks(k.dec, dchain.data(), out.data() + off, back.data() + off, p);
            off += p * 16;
        }
        EXPECT_EQ(out, oracle::sm4("SM4-CBC", key, iv, data, 1));
        EXPECT_EQ(back, data);
        // The value left for a following call is the last ciphertext block, in both directions.
        EXPECT_EQ(chain, bytes(out.end() - 16, out.end()));
        EXPECT_EQ(dchain, chain);

        bytes inplace = out, ichain = iv;
        sm4::cbc_decrypt_blocks(k.dec, ichain.data(), inplace.data(), inplace.data(), total);
        EXPECT_EQ(inplace, data);
        inplace = data;
        // The decryption above left the last ciphertext block in ichain, so the IV has to be put
        // back before a new message starts.
        ichain = iv;
        sm4::cbc_encrypt_blocks(k.enc, ichain.data(), inplace.data(), inplace.data(), total);
        EXPECT_EQ(inplace, out);
    }
}

// The standard example as many blocks: every group size of the lane kernels and their tails.
TEST_P(Sm4Core, StandardExampleInEveryLane) {
    keys k(kKey);
    const bytes expected = oracle::hex("681edf34d206965e86b3e94f536e4246");
    // With groups of 16 and 8, 31 blocks split into 16, 8 and a tail of 7; with groups of 32 and
    // 16, 49 blocks split into 32, 16 and a tail of 1.
    for (size_t blocks : {15u, 16u, 31u, 32u, 49u}) {
        bytes data;
        for (size_t i = 0; i < blocks; ++i) data.insert(data.end(), kKey.begin(), kKey.end());
        sm4::ecb_blocks(k.enc, data.data(), data.data(), blocks);
        // Equal input blocks must give equal output blocks in ECB, so a failing index points to
        // the lane or tail that went wrong.
        for (size_t i = 0; i < blocks; ++i)
            EXPECT_EQ(bytes(data.begin() + 16 * i, data.begin() + 16 * (i + 1)), expected) << blocks << " block " << i;
    }
}

// Random lengths at random offsets (unaligned), both modes both ways, against OpenSSL.
TEST_P(Sm4Core, RandomLengthsAgreeWithOpenSsl) {
    for (int round = 0; round < 40; ++round) {
        const bytes pick = oracle::random_bytes(3);
        // Gives 1 to 600 blocks and an offset of 0 to 15. For example, bytes 0x02 and 0x58 make
        // 600, which is 0 modulo 600, so one block.
        const size_t blocks = 1 + (size_t(pick[0]) << 8 | pick[1]) % 600, offset = pick[2] % 16;
        const bytes key = oracle::random_bytes(16), iv = oracle::random_bytes(16);
        const bytes data = oracle::random_bytes(blocks * 16);
        keys k(key);
        bytes area(offset + data.size());
        uint8_t* at = area.data() + offset;

        sm4::ecb_blocks(k.enc, data.data(), at, blocks);
        // Copied out because the decryption below overwrites the area in place.
        const bytes ecb(at, at + data.size());
        EXPECT_EQ(ecb, oracle::sm4("SM4-ECB", key, {}, data, 1)) << blocks;
        sm4::ecb_blocks(k.dec, at, at, blocks);
        EXPECT_EQ(bytes(at, at + data.size()), data) << blocks;

        bytes chain = iv;
        sm4::cbc_encrypt_blocks(k.enc, chain.data(), data.data(), at, blocks);
        const bytes cbc(at, at + data.size());
        EXPECT_EQ(cbc, oracle::sm4("SM4-CBC", key, iv, data, 1)) << blocks;
        chain = iv;
        sm4::cbc_decrypt_blocks(k.dec, chain.data(), at, at, blocks);
        EXPECT_EQ(bytes(at, at + data.size()), data) << blocks;
        EXPECT_EQ(chain, bytes(cbc.end() - 16, cbc.end())) << blocks;
        // OpenSSL also decrypts this library's ciphertext, which checks the exchange in the other
        // direction.
        EXPECT_EQ(oracle::sm4("SM4-CBC", key, iv, cbc, 0), data) << blocks;
    }
}

INSTANTIATE_FOR_CPU_PATHS(Sm4Core);

}  // namespace
