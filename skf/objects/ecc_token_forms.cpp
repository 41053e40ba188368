/*
 * Packs SM2 structures into the token's flat byte strings and unpacks a token ciphertext. The
 * structures hold 32-byte values at the end of 64-byte fields, so both directions work on the
 * second half, from offset 32. Integers travel big-endian and points carry a leading 0x04. Hashing
 * the Z input is left to the caller.
 */
#include "skf/objects/ecc_token_forms.h"

#include <cstring>

#include "skf/frame/byte_order.h"

namespace skf {
namespace {

// SM2 recommended curve (GM/T 0003.5): a, b, Gx, Gy.
const uint8_t kSm2Curve[128] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC,
    0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7,
    0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93,
    0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94,
    0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7,
    0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53,
    0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0,
};

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    store_be32(v, b);
    out.insert(out.end(), b, b + 4);
}

void put_last32(std::vector<uint8_t>& out, const uint8_t field[64]) { out.insert(out.end(), field + 32, field + 64); }

}  // namespace

std::vector<uint8_t> envelope_to_token(ENVELOPEDKEYBLOB* e) {
    if (e->ulBits > 256) e->ulBits = 256;
    const ECCCIPHERBLOB& c = e->ECCCipherBlob;
    std::vector<uint8_t> out;
    // 217 fixed bytes: 113 up to and including CipherLen, then 104 for the public key and the
    // encrypted private key with their lengths. 64 is the largest cipher copied.
    out.reserve(217 + 64);
    put_be32(out, 0x00020400);
    put_be32(out, e->ulSymmAlgID);
    put_be32(out, e->ulBits);
    out.push_back(0x04);
    put_last32(out, c.XCoordinate);
    put_last32(out, c.YCoordinate);
    out.insert(out.end(), c.HASH, c.HASH + 32);
    put_be32(out, c.CipherLen);
    if (c.CipherLen <= 64) out.insert(out.end(), c.Cipher, c.Cipher + c.CipherLen);
    put_be32(out, e->ulBits);
    put_last32(out, e->PubKey.XCoordinate);
    put_last32(out, e->PubKey.YCoordinate);
    // 256 bits give a length of 32, matching the 32 key bytes that follow.
    put_be32(out, e->ulBits / 8);
    put_last32(out, e->cbEncryptedPriKey);
    return out;
}

std::vector<uint8_t> cipher_to_token(const ECCCIPHERBLOB* c) {
    std::vector<uint8_t> out;
    out.reserve(105 + c->CipherLen);
    put_be32(out, 256);
    out.push_back(0x04);
    put_last32(out, c->XCoordinate);
    put_last32(out, c->YCoordinate);
    out.insert(out.end(), c->HASH, c->HASH + 32);
    put_be32(out, c->CipherLen);
    out.insert(out.end(), c->Cipher, c->Cipher + c->CipherLen);
    return out;
}

// Offsets mirror cipher_to_token: bit length at 0, the 0x04 at 4, X at 5, Y at 37, hash at 69,
// CipherLen at 101, cipher at 105. The first five bytes are not read.
bool token_to_cipher(const uint8_t* t, size_t length, ECCCIPHERBLOB* c) {
    if (t == nullptr || length < 105) return false;
    std::memcpy(c->XCoordinate + 32, t + 5, 32);
    std::memcpy(c->YCoordinate + 32, t + 37, 32);
    std::memcpy(c->HASH, t + 69, 32);
    c->CipherLen = load_be32(t + 101);
    // When this test fails the result is still true and CipherLen is set, so callers must check
    // the length before using Cipher.
    if (c->CipherLen <= 1024 && 105 + static_cast<size_t>(c->CipherLen) <= length)
        std::memcpy(c->Cipher, t + 105, c->CipherLen);
    return true;
}

uint32_t sm2_z_input(const uint8_t* id, uint32_t id_length, const ECCPUBLICKEYBLOB* key, uint8_t* out) {
    // ENTL counts bits: a 16-byte ID gives 128, stored as 00 80. Its 16 bits can express an ID of
    // up to 8191 bytes.
    store_be16(id_length * 8, out);
    if (id_length) std::memcpy(out + 2, id, id_length);
    uint8_t* p = out + 2 + id_length;
    std::memcpy(p, kSm2Curve, sizeof(kSm2Curve));
    std::memcpy(p + 128, key->XCoordinate + 32, 32);
    std::memcpy(p + 160, key->YCoordinate + 32, 32);
    return 194 + id_length;
}

}  // namespace skf
