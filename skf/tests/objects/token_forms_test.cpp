/*
 * Checks the conversions between the host's structures and the byte strings the token uses, and
 * the algorithm id tables. Each test fills one side with recognisable bytes and looks for them at
 * fixed offsets on the other. Host structures keep a coordinate in the last 32 of 64 bytes, while
 * the token form carries just those 32. Lengths in the ECC token forms are written high byte
 * first; the device record does not follow one byte order throughout.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <vector>

#include "skf/objects/alg_ids.h"
#include "skf/objects/ecc_token_forms.h"
#include "skf/objects/token_dev_info.h"

namespace {

using bytes = std::vector<uint8_t>;

TEST(DevInfo, RecordToDevinfo) {
    uint8_t record[288] = {};
    record[0] = 1; record[1] = 2;
    std::memcpy(record + 4, "Maker", 5);
    std::memcpy(record + 164, "SN0001", 6);
    record[198] = 1; record[199] = 0x51;
    record[200] = 0xAA; record[203] = 0xBB;
    // Both space fields are read high byte first: 00 01 00 00 is 65536 and 00 00 00 10 is 16. The
    // size at 224 is 0x0420, or 1056, and MaxBufferSize is 32 less.
    record[216] = 0x00; record[217] = 0x01; record[218] = 0x00; record[219] = 0x00;
    record[223] = 0x10;
    record[224] = 0x04; record[225] = 0x20;
    DEVINFO info;
    std::memset(&info, 0, sizeof(info));
    skf::token_record_to_devinfo(record, &info);
    // The unary plus makes a copy of the value, so that EXPECT_EQ, which takes references, does
    // not bind one to the structure's field.
    EXPECT_EQ(+info.Version.major, 1);
    EXPECT_EQ(+info.Version.minor, 2);
    EXPECT_STREQ(info.Manufacturer, "Maker");
    EXPECT_STREQ(info.SerialNumber, "SN0001");
    EXPECT_EQ(+info.FirmwareVersion.minor, 0x51);
    EXPECT_EQ(+info.AlgSymCap, 0xBB0000AAu) << "byte for byte";
    EXPECT_EQ(+info.TotalSpace, 65536u);
    EXPECT_EQ(+info.FreeSpace, 16u);
    EXPECT_EQ(+info.MaxBufferSize, 1024u);
    EXPECT_EQ(+info.MaxECCBufferSize, 955u);
}

// Numbers go out low byte first here, and the buffer size is written as it stands, with no 32
// added. The result is therefore not the inverse of token_record_to_devinfo.
TEST(DevInfo, DevinfoToRecord) {
    DEVINFO info;
    std::memset(&info, 0, sizeof(info));
    info.Version = {3, 4};
    std::memcpy(info.Label, "LABEL", 5);
    info.FreeSpace = 0x11223344;
    info.MaxBufferSize = 0x0420;
    info.DevAuthAlgId = 0x401;
    uint8_t record[288] = {};
    skf::devinfo_to_token_record(&info, record);
    // The version is written twice, at offsets 0 and 2.
    EXPECT_EQ(bytes(record, record + 4), (bytes{3, 4, 3, 4}));
    EXPECT_EQ(0, std::memcmp(record + 132, "LABEL", 5));
    EXPECT_EQ(bytes(record + 212, record + 216), (bytes{0x01, 0x04, 0, 0}));
    EXPECT_EQ(bytes(record + 216, record + 220), bytes(4, 0)) << "total space is the format export's";
    EXPECT_EQ(bytes(record + 220, record + 224), (bytes{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(bytes(record + 224, record + 230), (bytes{0x20, 0x04, 0x01, 0x00, 0x02, 0x00}));
}

TEST(EccForms, EnvelopeToToken) {
    // The cipher text runs on past the end of the structure, so the area needs room behind it: 100
    // bytes at most in this test.
    std::vector<uint8_t> area(sizeof(ENVELOPEDKEYBLOB) + 128, 0);
    auto* e = reinterpret_cast<ENVELOPEDKEYBLOB*>(area.data());
    e->ulSymmAlgID = 0x401;
    e->ulBits = 512;
    e->ECCCipherBlob.CipherLen = 16;
    for (int i = 0; i < 64; ++i) {
        e->ECCCipherBlob.XCoordinate[i] = static_cast<uint8_t>(i);
        e->cbEncryptedPriKey[i] = static_cast<uint8_t>(0x80 + i);
    }
    std::memset(e->ECCCipherBlob.Cipher, 0xCC, 16);
    bytes t = skf::envelope_to_token(e);
    // The conversion also changes the caller's structure: ulBits goes from 512 to 256. The second
    // call below starts from that changed value.
    EXPECT_EQ(+e->ulBits, 256u);
    // The parts add up to 233: 12 bytes of header, a point of 65, a hash of 32, a length of 4,
    // cipher text of 16, bit length of 4, a public key of 64, a length of 4 and a private key of
    // 32.
    ASSERT_EQ(t.size(), 233u);
    EXPECT_EQ(bytes(t.begin(), t.begin() + 13), (bytes{0, 2, 4, 0, 0, 0, 4, 1, 0, 0, 1, 0, 0x04}));
    EXPECT_EQ(t[13], 32) << "last 32 bytes of X";
    EXPECT_EQ(bytes(t.begin() + 109, t.begin() + 113), (bytes{0, 0, 0, 16}));
    EXPECT_EQ(t[113], 0xCC);
    EXPECT_EQ(bytes(t.begin() + 129, t.begin() + 133), (bytes{0, 0, 1, 0}));
    EXPECT_EQ(bytes(t.begin() + 197, t.begin() + 201), (bytes{0, 0, 0, 32}));
    EXPECT_EQ(t[201], 0x80 + 32);

    e->ECCCipherBlob.CipherLen = 100;
    bytes big = skf::envelope_to_token(e);
    // A cipher text of 100 is left out altogether: 217 is 233 less the 16 bytes of before. The
    // length field still says 100, so the length and the content do not match in this case.
    EXPECT_EQ(big.size(), 217u);
    EXPECT_EQ(bytes(big.begin() + 109, big.begin() + 113), (bytes{0, 0, 0, 100}));
}

TEST(EccForms, CipherRoundTripAndLimits) {
    std::vector<uint8_t> area(sizeof(ECCCIPHERBLOB) + 64, 0);
    auto* c = reinterpret_cast<ECCCIPHERBLOB*>(area.data());
    for (int i = 0; i < 64; ++i) c->XCoordinate[i] = c->YCoordinate[i] = static_cast<uint8_t>(i);
    std::memset(c->HASH, 0x77, 32);
    c->CipherLen = 20;
    std::memset(c->Cipher, 0x55, 20);
    bytes t = skf::cipher_to_token(c);
    // 4 bytes of bit length, a point of 65, a hash of 32, a length of 4 and 20 bytes of cipher
    // text, which puts the length at offset 101.
    ASSERT_EQ(t.size(), 125u);
    EXPECT_EQ(bytes(t.begin(), t.begin() + 5), (bytes{0, 0, 1, 0, 4}));

    std::vector<uint8_t> back_area(sizeof(ECCCIPHERBLOB) + 64, 0);
    auto* back = reinterpret_cast<ECCCIPHERBLOB*>(back_area.data());
    ASSERT_TRUE(skf::token_to_cipher(t.data(), t.size(), back));
    EXPECT_EQ(+back->CipherLen, 20u);
    EXPECT_EQ(0, std::memcmp(back->XCoordinate + 32, c->XCoordinate + 32, 32));
    EXPECT_EQ(back->XCoordinate[0], 0) << "front half not written";
    EXPECT_EQ(0, std::memcmp(back->Cipher, c->Cipher, 20));

    // The claimed length is far more than the structure can take. The call still returns true and
    // reports 2000 but copies no cipher text, so a caller can't take true as proof that Cipher was
    // filled.
    t[101] = 0; t[102] = 0; t[103] = 0x07; t[104] = 0xD0;  // 2000
    std::vector<uint8_t> small(sizeof(ECCCIPHERBLOB), 0);
    auto* s = reinterpret_cast<ECCCIPHERBLOB*>(small.data());
    ASSERT_TRUE(skf::token_to_cipher(t.data(), t.size(), s));
    EXPECT_EQ(+s->CipherLen, 2000u);
    EXPECT_EQ(s->Cipher[0], 0) << "nothing copied";
    // The part before the cipher text is 105 bytes, so 104 is refused.
    EXPECT_FALSE(skf::token_to_cipher(t.data(), 104, s));
}

TEST(EccForms, ZInputMatchesTheSm2Curve) {
    ECCPUBLICKEYBLOB key;
    std::memset(&key, 0, sizeof(key));
    key.BitLen = 256;
    std::memset(key.XCoordinate + 32, 0xA1, 32);
    std::memset(key.YCoordinate + 32, 0xB2, 32);
    const uint8_t id[] = "1234567812345678";
    uint8_t out[300];
    // 2 bytes of id length in bits, 16 of id, 128 of curve constants and 64 of public key make
    // 210. The id has 128 bits, hence 0x00, 0x80.
    ASSERT_EQ(skf::sm2_z_input(id, 16, &key, out), 210u);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x80);
    EXPECT_EQ(0, std::memcmp(out + 2, id, 16));

    // The expected constants a, b and the generator come from OpenSSL's own SM2 curve, so the
    // table in the code is checked against an independent source.
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new();
    EC_GROUP_get_curve(group, p, a, b, nullptr);
    uint8_t expect[128];
    // The padded form always writes 32 bytes; leading zeros would otherwise be dropped and shift
    // what follows.
    BN_bn2binpad(a, expect, 32);
    BN_bn2binpad(b, expect + 32, 32);
    BIGNUM *gx = BN_new(), *gy = BN_new();
    EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), gx, gy, nullptr);
    BN_bn2binpad(gx, expect + 64, 32);
    BN_bn2binpad(gy, expect + 96, 32);
    EXPECT_EQ(0, std::memcmp(out + 18, expect, 128));
    EXPECT_EQ(out[18 + 128], 0xA1);
    EXPECT_EQ(out[18 + 160], 0xB2);
    for (BIGNUM* n : {p, a, b, gx, gy}) BN_free(n);
    EC_GROUP_free(group);

    // With no id, only the 2 length bytes, both zero, and the 192 fixed bytes remain.
    EXPECT_EQ(skf::sm2_z_input(nullptr, 0, &key, out), 194u);
    EXPECT_EQ(out[0] | out[1], 0);
}

// The two id tests return 0 for an id they accept and 1 for one they refuse. Mapping comes first
// for ciphers: 1 and 0x2001 both become 0x80000241, while 0x401 passes unchanged.
TEST(AlgIds, MappingAndTables) {
    EXPECT_EQ(skf::sym_map_id(1), 0x80000241u);
    EXPECT_EQ(skf::sym_map_id(0x2001), 0x80000241u);
    EXPECT_EQ(skf::sym_map_id(0x401), 0x401u);
    EXPECT_EQ(skf::sym_id_test(skf::sym_map_id(0x401)), 0);
    EXPECT_EQ(skf::sym_id_test(skf::sym_map_id(0x103)), 1);
    EXPECT_EQ(skf::sym_id_test(skf::sym_map_id(0x10002)), 0);
    EXPECT_EQ(skf::sym_block_size(0x80000222), 8u);
    EXPECT_EQ(skf::sym_block_size(0x80000111), 16u);
    EXPECT_EQ(skf::sym_key_length(0x80000212), 8u);
    EXPECT_EQ(skf::sym_key_length(0x80000222), 16u);
    EXPECT_EQ(skf::sym_key_length(0x80000241), 24u);
    EXPECT_EQ(skf::sym_key_length(0x80000142), 32u);
    EXPECT_EQ(skf::hash_id_for_token(4), 3u);
    EXPECT_EQ(skf::hash_id_for_token(1), 1u);
    EXPECT_EQ(skf::hash_id_test(0x83), 0);
    EXPECT_EQ(skf::hash_id_test(3), 1);
    EXPECT_EQ(skf::hash_digest_length(2), 20u);
    EXPECT_EQ(skf::hash_digest_length(0x81), 16u);
    // An id without a known digest length gives 0, so callers have to check for it before sizing a
    // buffer.
    EXPECT_EQ(skf::hash_digest_length(0x82), 0u);
    for (uint32_t r : {0x00u, 0x01u, 0x10u, 0x11u, 0xFFu}) EXPECT_TRUE(skf::is_valid_rights(r)) << r;
    for (uint32_t r : {0x02u, 0x12u, 0x100u}) EXPECT_FALSE(skf::is_valid_rights(r)) << r;
}

}  // namespace
