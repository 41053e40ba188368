// Token forms of the RSA and SM2 blobs that the key exports send and receive.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "skf/frame/byte_order.h"
#include "skf/frame/skf_types.h"

namespace skf {

constexpr uint32_t kSm2Scalar = 32;
constexpr uint32_t kSm2Field = 64;

// RSA public key: BitLen big-endian, the last BitLen / 8 bytes of the modulus field, the exponent.
// Empty for a BitLen the blob cannot hold (0, above 2048 or not whole bytes).
inline std::vector<uint8_t> rsa_public_token_form(const RSAPUBLICKEYBLOB* blob) {
    std::vector<uint8_t> out;
    if (blob == nullptr || blob->BitLen == 0 || blob->BitLen > 8 * MAX_RSA_MODULUS_LEN || blob->BitLen % 8 != 0)
        return out;
    const uint32_t n = blob->BitLen / 8;
    out.resize(4 + n + MAX_RSA_EXPONENT_LEN);
    store_be32(blob->BitLen, out.data());
    std::memcpy(out.data() + 4, blob->Modulus + MAX_RSA_MODULUS_LEN - n, n);
    std::memcpy(out.data() + 4 + n, blob->PublicExponent, MAX_RSA_EXPONENT_LEN);
    return out;
}

// SM2 public key: BitLen big-endian (256), last 32 bytes of X and of Y; 68 bytes.
inline std::vector<uint8_t> ecc_public_token_form(const ECCPUBLICKEYBLOB* blob) {
    std::vector<uint8_t> out(4 + 2 * kSm2Scalar);
    store_be32(blob->BitLen, out.data());
    std::memcpy(out.data() + 4, blob->XCoordinate + kSm2Field - kSm2Scalar, kSm2Scalar);
    std::memcpy(out.data() + 4 + kSm2Scalar, blob->YCoordinate + kSm2Field - kSm2Scalar, kSm2Scalar);
    return out;
}

// SM2 signature: last 32 bytes of r, then of s.
inline std::vector<uint8_t> ecc_signature_token_form(const ECCSIGNATUREBLOB* sig) {
    std::vector<uint8_t> out(2 * kSm2Scalar);
    std::memcpy(out.data(), sig->r + kSm2Field - kSm2Scalar, kSm2Scalar);
    std::memcpy(out.data() + kSm2Scalar, sig->s + kSm2Field - kSm2Scalar, kSm2Scalar);
    return out;
}

// Writes a 32-byte value into the last 32 bytes of a 64-byte field.
inline void put_scalar(uint8_t field[kSm2Field], const uint8_t* value) {
    std::memcpy(field + kSm2Field - kSm2Scalar, value, kSm2Scalar);
}

// X and Y from 64 reply bytes into a public blob (BitLen 256).
inline void fill_ecc_public(ECCPUBLICKEYBLOB* blob, const uint8_t* xy) {
    blob->BitLen = 256;
    put_scalar(blob->XCoordinate, xy);
    put_scalar(blob->YCoordinate, xy + kSm2Scalar);
}

// r and s from 64 reply bytes.
inline void fill_ecc_signature(ECCSIGNATUREBLOB* sig, const uint8_t* rs) {
    put_scalar(sig->r, rs);
    put_scalar(sig->s, rs + kSm2Scalar);
}

}  // namespace skf
