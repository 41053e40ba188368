// Host SM3 and the SM2 user hash against the standard's examples and OpenSSL.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkcs11/hash/sm2_user_hash.h"
#include "pkcs11/hash/sm3.h"

namespace {

using namespace pkcs11;

// Compares the SM3 code with fixed digests and with OpenSSL, then the SM2 user hash with OpenSSL's
// SM3 over an input put together by hand. Digests are compared as hex text, so a failing check
// prints them readably. The streaming test follows the context's order of starts, updates and
// finish, while z_input rebuilds the byte sequence that sm2_compute_z has to hash.
std::string hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::vector<uint8_t> unhex(const std::string& text) {
    std::vector<uint8_t> out;
    // Digits are taken in pairs, and a single digit left at the end is ignored.
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<uint8_t> openssl_sm3(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(32);
    unsigned int length = 0;
    // EXPECT is used because gtest's ASSERT macros return without a value, which a function
    // returning a vector cannot do.
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sm3(), nullptr), 1);
    return out;
}

TEST(HostSm3, StandardExamples) {
    uint8_t out[32];
    sm3_digest(reinterpret_cast<const uint8_t*>("abc"), 3, out);
    EXPECT_EQ(hex(out, 32), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    std::string abcd;
    // Sixteen times four bytes fill one 64-byte block exactly, so the padding needs a block of its
    // own.
    for (int i = 0; i < 16; ++i) abcd += "abcd";
    sm3_digest(reinterpret_cast<const uint8_t*>(abcd.data()), abcd.size(), out);
    EXPECT_EQ(hex(out, 32), "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
}

TEST(HostSm3, RandomLengthsAndSplitUpdatesMatchOpenssl) {
    std::mt19937 gen(4321);
    // Padding needs at least 9 bytes, one marker and eight of length: 55 + 9 = 64 still fits one
    // block, 56 spills into a second, and 119 is the same limit one block later. Length 0 goes
    // straight from starts to finish.
    for (size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 128u, 1000u, 70000u}) {
        std::vector<uint8_t> data(length);
        if (length) RAND_bytes(data.data(), static_cast<int>(length));
        sm3_context ctx;
        sm3_starts(&ctx);
        size_t at = 0;
        while (at < length) {
            // Pieces run from 0 to 129 bytes, so updates may be empty, end inside a block or span
            // more than one. The fixed seed repeats the same splits in each run.
            size_t piece = std::min<size_t>(length - at, gen() % 130);
            sm3_update(&ctx, data.data() + at, piece);
            at += piece;
        }
        uint8_t out[32];
        sm3_finish(&ctx, out);
        EXPECT_EQ(hex(out, 32), hex(openssl_sm3(data).data(), 32)) << "length " << length;
    }
}

// The 210 bytes of Z: ENTL, the default ID, a, b, Gx, Gy, X, Y.
std::vector<uint8_t> z_input(const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
    // ENTL is the ID length in bits, big-endian: 16 characters are 128, or 0x0080.
    std::vector<uint8_t> in = unhex("0080");
    const char* id = "1234567812345678";
    in.insert(in.end(), id, id + 16);
    for (const char* part : {"FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC",
                             "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93",
                             "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7",
                             "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0"}) {
        std::vector<uint8_t> b = unhex(part);
        in.insert(in.end(), b.begin(), b.end());
    }
    in.insert(in.end(), x.begin(), x.end());
    in.insert(in.end(), y.begin(), y.end());
    return in;
}

TEST(HostSm3, UserHashMatchesSm3OfTheInput) {
    // The second key has leading zero bytes in both coordinates; they must be hashed too, since
    // each coordinate counts with its full 32 bytes.
    struct Case {
        std::string x, y;
    } cases[] = {
        {"09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020",
         "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13"},
        {"0000DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020",
         "00000000E26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> x = unhex(c.x), y = unhex(c.y);
        ECCPUBLICKEYBLOB key;
        std::memset(&key, 0, sizeof(key));
        key.BitLen = 256;
        // The 64-byte fields are right-aligned, so the value takes bytes 32 to 63.
        std::memcpy(key.XCoordinate + 32, x.data(), 32);
        std::memcpy(key.YCoordinate + 32, y.data(), 32);
        // Bytes in front of the last 32 of a field are not part of the key.
        key.XCoordinate[0] = 0x55;
        uint8_t z[32];
        CK_ULONG z_length = 0;
        sm2_compute_z(key, z, &z_length);
        std::vector<uint8_t> in = z_input(x, y);
        // 2 + 16 + 4 * 32 + 2 * 32 = 210; a wrong length here means the expected input itself is
        // wrong.
        ASSERT_EQ(in.size(), 210u);
        EXPECT_EQ(z_length, 32u);
        EXPECT_EQ(hex(z, 32), hex(openssl_sm3(in).data(), 32)) << c.x;
    }
}

}  // namespace
