/*
 * Converts between big-endian key values held in object attributes and the fixed-size fields of
 * the SKF key blobs. An RSA private blob is built by stripping each value, checking its length and
 * right-aligning it in a zeroed field. Reading a public blob takes the trailing bytes of the field
 * back out. SM2 values sit in the last 32 bytes of their 64-byte fields.
 */
#include "pkcs11/containers/key_blobs.h"

#include <cstring>

namespace pkcs11 {

bytes strip_leading_zeros(const uint8_t* data, size_t length) {
    size_t skip = 0;
    while (skip < length && data[skip] == 0) ++skip;
    return bytes(data + skip, data + length);
}

bool right_align(const bytes& value, uint8_t* field, size_t field_size) {
    if (value.size() > field_size) return false;
    std::memset(field, 0, field_size);
    if (!value.empty()) std::memcpy(field + field_size - value.size(), value.data(), value.size());
    return true;
}

CK_RV make_rsa_private_blob(const rsa_private_values& values, RSAPRIVATEKEYBLOB* blob) {
    // Fields not filled below stay zero, such as the five CRT fields of a key without CRT values.
    std::memset(blob, 0, sizeof(*blob));
    bytes modulus = strip_leading_zeros(values.modulus.data(), values.modulus.size());
    // Stripping comes before the size check: a 2048-bit modulus given as 257 bytes with a leading
    // zero yields k = 256 and passes.
    size_t k = modulus.size();
    if (k != 128 && k != 256) return CKR_KEY_SIZE_RANGE;
    blob->AlgID = 0x00010000;
    blob->BitLen = static_cast<ULONG>(8 * k);
    struct field {
        const bytes& value;
        uint8_t* at;
        size_t size;   // the field's size
        size_t limit;  // the longest value this key size allows
    } fields[] = {
        {modulus, blob->Modulus, sizeof(blob->Modulus), k},
        {values.public_exponent, blob->PublicExponent, sizeof(blob->PublicExponent), 4},
        {values.private_exponent, blob->PrivateExponent, sizeof(blob->PrivateExponent), k},
        {values.prime1, blob->Prime1, sizeof(blob->Prime1), k / 2},
        {values.prime2, blob->Prime2, sizeof(blob->Prime2), k / 2},
        {values.exponent1, blob->Prime1Exponent, sizeof(blob->Prime1Exponent), k / 2},
        {values.exponent2, blob->Prime2Exponent, sizeof(blob->Prime2Exponent), k / 2},
        {values.coefficient, blob->Coefficient, sizeof(blob->Coefficient), k / 2},
    };
    // The order of the table matters: its first three entries are the ones a key without CRT
    // values uses.
    size_t used = values.crt ? 8 : 3;
    for (size_t i = 0; i < used; ++i) {
        bytes value = strip_leading_zeros(fields[i].value.data(), fields[i].value.size());
        if (value.size() > fields[i].limit || !right_align(value, fields[i].at, fields[i].size))
            return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    return CKR_OK;
}

CK_RV rsa_public_values(const RSAPUBLICKEYBLOB& blob, ULONG bits, bytes* modulus, bytes* exponent) {
    if (bits != 1024 && bits != 2048) return CKR_KEY_SIZE_RANGE;
    size_t k = bits / 8;
    // For 1024 bits k is 128, so the zero padding in front of the modulus is skipped.
    modulus->assign(blob.Modulus + sizeof(blob.Modulus) - k, blob.Modulus + sizeof(blob.Modulus));
    exponent->assign(blob.PublicExponent, blob.PublicExponent + sizeof(blob.PublicExponent));
    return CKR_OK;
}

bytes sm2_ec_point(const ECCPUBLICKEYBLOB& blob) {
    // An octet string tag, the length 65, then the mark of an uncompressed point.
    bytes point = {0x04, 0x41, 0x04};
    point.insert(point.end(), blob.XCoordinate + 32, blob.XCoordinate + 64);
    point.insert(point.end(), blob.YCoordinate + 32, blob.YCoordinate + 64);
    return point;
}

CK_RV make_sm2_blobs(const bytes& ec_point, const bytes& value, ECCPUBLICKEYBLOB* public_blob,
                     ECCPRIVATEKEYBLOB* private_blob) {
    if (ec_point.size() < 65 || ec_point[0] != 0x04 || value.size() < 32) return CKR_DATA_INVALID;
    std::memset(public_blob, 0, sizeof(*public_blob));
    std::memset(private_blob, 0, sizeof(*private_blob));
    // Counting from the end accepts both a bare 65-byte point and the 67-byte wrapped form that
    // sm2_ec_point makes.
    const uint8_t* xy = ec_point.data() + ec_point.size() - 64;
    public_blob->BitLen = 256;
    std::memcpy(public_blob->XCoordinate + 32, xy, 32);
    std::memcpy(public_blob->YCoordinate + 32, xy + 32, 32);
    private_blob->BitLen = 256;
    std::memcpy(private_blob->PrivateKey + 32, value.data() + value.size() - 32, 32);
    return CKR_OK;
}

}  // namespace pkcs11
