// Container formats without a token: map records, the cache counters, the RSA private key blob's
// size and length rules, SM2 blobs from an EC point, container IDs and random names.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkcs11/containers/container_map.h"
#include "pkcs11/containers/container_names.h"
#include "pkcs11/containers/key_blobs.h"

namespace {

using namespace pkcs11;

// Pins the byte layouts that the container code produces, by encoding known values and reading
// single offsets back. Map records hold a widened name followed by little-endian numbers, while
// the RSA and SM2 blobs hold big-endian values pushed to the right end of fixed fields. The tests
// share no state, but several reuse one buffer or blob for successive calls, so the order of calls
// inside a test matters.
TEST(ContainerFormats, MapRecord) {
    uint8_t record[kMapRecordSize];
    encode_map_record("ab\xC8", 3, 2048, 1024, record);
    const uint8_t name[] = {'a', 0, 'b', 0, 0xC8, 0xFF};  // widened with the sign
    EXPECT_EQ(std::memcmp(record, name, sizeof(name)), 0);
    // Three characters take bytes 0 to 5, so the terminator starts at byte 6.
    EXPECT_EQ(record[6], 0);
    EXPECT_EQ(record[80], 3);
    EXPECT_EQ(record[81], 0);
    // The two sizes are stored low byte first: 2048 is 0x0800, so byte 82 is 0 and byte 83 is 8.
    EXPECT_EQ(record[82] | record[83] << 8, 2048);
    EXPECT_EQ(record[84] | record[85] << 8, 1024);
    // The name field has 80 bytes, or 40 two-byte units including the terminator. Forty characters
    // do not fit and leave the field zero, which also clears the earlier name; 39 fit, the last at
    // 2 * 38 = 76.
    encode_map_record(std::string(40, 'x'), 1, 0, 0, record);
    EXPECT_EQ(std::vector<uint8_t>(record, record + 80), std::vector<uint8_t>(80, 0));
    encode_map_record(std::string(39, 'x'), 1, 0, 0, record);
    EXPECT_EQ(record[76], 'x');
}

TEST(ContainerFormats, CacheCountersWrap) {
    uint8_t cache[kCardCacheSize] = {};
    cache[1] = 0xFF;
    cache[2] = 0xFF;
    cache[3] = 0xFF;
    cache[4] = 0x01;
    advance_card_cache(cache);
    EXPECT_EQ(cache[0], 1);
    EXPECT_EQ(cache[1], 0);
    // Each counter wraps by itself: a carry out of bytes 2 and 3 would make the next counter 3
    // instead of 2.
    EXPECT_EQ(cache[2] | cache[3] << 8, 0);
    EXPECT_EQ(cache[4] | cache[5] << 8, 2);
}

TEST(ContainerFormats, RsaPrivateBlob) {
    auto value = [](size_t n, uint8_t first) {
        // A distinct first byte before the 0x11 filler shows where the value starts in its field.
        bytes v(n, 0x11);
        if (n) v[0] = first;
        return v;
    };
    // Sizes are in bytes. Moduli of 128 and 256 pass; the limits for the rest are 4 bytes for the
    // public exponent, the modulus length for the private exponent and half of it for the primes,
    // so a prime of 65 fails with a modulus of 128.
    struct Case {
        size_t modulus, exponent, private_exponent, prime;
        CK_RV expected;
    } cases[] = {
        {128, 3, 128, 64, CKR_OK},
        {256, 4, 255, 128, CKR_OK},
        {192, 3, 192, 96, CKR_KEY_SIZE_RANGE},
        {512, 3, 256, 128, CKR_KEY_SIZE_RANGE},
        {128, 5, 128, 64, CKR_ATTRIBUTE_VALUE_INVALID},
        {128, 3, 129, 64, CKR_ATTRIBUTE_VALUE_INVALID},
        {128, 3, 128, 65, CKR_ATTRIBUTE_VALUE_INVALID},
    };
    for (const Case& c : cases) {
        rsa_private_values v;
        v.modulus = value(c.modulus, 0xC1);
        v.public_exponent = value(c.exponent, 0x01);
        v.private_exponent = value(c.private_exponent, 0x22);
        v.prime1 = v.prime2 = v.exponent1 = v.exponent2 = v.coefficient = value(c.prime, 0x33);
        v.crt = true;
        RSAPRIVATEKEYBLOB blob;
        EXPECT_EQ(make_rsa_private_blob(v, &blob), c.expected) << c.modulus << " " << c.private_exponent;
        if (c.expected != CKR_OK) continue;
        const size_t k = c.modulus;
        EXPECT_EQ(blob.AlgID, 0x00010000u);
        EXPECT_EQ(blob.BitLen, 8 * k);
        // A 128-byte modulus starts at 256 - 128 = 128, a 256-byte one at 0.
        EXPECT_EQ(blob.Modulus[256 - k], 0xC1);
        EXPECT_EQ(blob.PublicExponent[4 - c.exponent], 0x01);
        EXPECT_EQ(blob.PrivateExponent[256 - c.private_exponent], 0x22);
        EXPECT_EQ(blob.Prime1[128 - c.prime], 0x33);
        // A full 128-byte prime leaves no padding byte in front to look at.
        if (c.prime < 128) {
            EXPECT_EQ(blob.Coefficient[128 - c.prime - 1], 0);
        }
    }
    // Leading zeros do not count towards the length.
    rsa_private_values v;
    // The 129 bytes count as 128 once the zero is dropped, hence 1024 bits. The seven exponent
    // bytes shrink to 01 00 01 and start at index 1 of 4.
    v.modulus = value(129, 0x00);
    v.modulus[1] = 0xC1;
    v.public_exponent = {0, 0, 0, 0, 1, 0, 1};
    v.private_exponent = value(128, 0x22);
    RSAPRIVATEKEYBLOB blob;
    EXPECT_EQ(make_rsa_private_blob(v, &blob), CKR_OK);
    EXPECT_EQ(blob.BitLen, 1024u);
    EXPECT_EQ(blob.PublicExponent[1], 1);
}

TEST(ContainerFormats, Sm2BlobsFromPoint) {
    bytes point = {0x04, 0x41, 0x04};
    // The length 0x41 is 65: the 04 byte plus 64 coordinate bytes. X becomes 1 to 32 and Y 33 to
    // 64.
    for (int i = 0; i < 64; ++i) point.push_back(static_cast<uint8_t>(i + 1));
    bytes value(32, 0x5A);
    ECCPUBLICKEYBLOB pub;
    ECCPRIVATEKEYBLOB pri;
    // The library's own 04 41 04 X Y form and the plain 04 X Y give the same blobs.
    ASSERT_EQ(make_sm2_blobs(point, value, &pub, &pri), CKR_OK);
    EXPECT_EQ(pub.XCoordinate[32], 1);
    point.erase(point.begin(), point.begin() + 2);
    ASSERT_EQ(make_sm2_blobs(point, value, &pub, &pri), CKR_OK);
    // This refused call sits before the checks on purpose of order: they still expect the blobs of
    // the successful call above.
    EXPECT_EQ(make_sm2_blobs(bytes{0x05, 0x41, 0x04}, value, &pub, &pri), CKR_DATA_INVALID);
    EXPECT_EQ(pub.BitLen, 256u);
    EXPECT_EQ(pub.XCoordinate[31], 0);
    EXPECT_EQ(pub.XCoordinate[32], 1);
    EXPECT_EQ(pub.YCoordinate[63], 64);
    EXPECT_EQ(pri.PrivateKey[32], 0x5A);
    bytes expected = {0x04, 0x41};
    expected.insert(expected.end(), point.begin(), point.end());
    // The way back gives the wrapped form, even though the blob was made from the plain one.
    EXPECT_EQ(sm2_ec_point(pub), expected);
    EXPECT_EQ(make_sm2_blobs(bytes(point.begin(), point.begin() + 64), value, &pub, &pri), CKR_DATA_INVALID);
    EXPECT_EQ(make_sm2_blobs(point, bytes(31, 1), &pub, &pri), CKR_DATA_INVALID);
}

TEST(ContainerFormats, IdsAndNames) {
    const std::string name(25, 'c');
    bytes sign = container_object_id(name, true), exchange = container_object_id(name, false);
    ASSERT_EQ(sign.size(), 27u);
    EXPECT_EQ(sign[25], 0);
    EXPECT_EQ(sign[26], 'S');
    // Both IDs are the name and a zero byte; the signing one adds 'S', so 25 + 1 + 1 = 27.
    EXPECT_EQ(exchange, bytes(sign.begin(), sign.begin() + 26));
    std::set<std::string> drawn;
    for (int i = 0; i < 50; ++i) {
        std::string n = new_container_name([&](const std::string& candidate) { return drawn.count(candidate) != 0; });
        ASSERT_EQ(n.size(), 25u);
        // The check starts at position 5, so it covers the last 20 of the 25 characters.
        EXPECT_EQ(n.find_first_not_of("0123456789abcdef", 5), std::string::npos) << n;
        drawn.insert(n);
    }
    EXPECT_EQ(drawn.size(), 50u);
    // A name the token has is drawn again.
    int asked = 0;
    // The callback answers true for a name in use: calls one and two reject the candidate, the
    // third accepts it.
    new_container_name([&](const std::string&) { return ++asked < 3; });
    EXPECT_EQ(asked, 3);
}

}  // namespace
