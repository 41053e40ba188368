/*
 * Computes the SM3 value that the inherited SM2 final steps sign or verify. Each init finds the
 * public key, loads its point and starts SM3 with the Z derived from it; updates add the message,
 * and value() closes the hash. Signing therefore needs the public half of the pair on the token as
 * well.
 */
#include "pkcs11/contexts/pkcs11_hardware_sm3sm2.h"

#include <cstring>

#include "pkcs11/containers/pkcs11_container_manager.h"
#include "pkcs11/hash/sm2_user_hash.h"
#include "pkcs11/token/pkcs11_token.h"

namespace pkcs11 {
namespace {

constexpr size_t kPointLimit = 256;

}  // namespace

CK_RV pkcs11_hardware_sm3sm2::start_sm3(const pkcs11_object& public_key, bool check_form) {
    const pkcs11_attribute* point = public_key.attributes.find(CKA_EC_POINT);
    if (point == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
    if (point->value.size() > kPointLimit) return CKR_BUFFER_TOO_SMALL;
    if (point->value.size() < 64) return CKR_DATA_INVALID;
    // Signing insists on a leading 0x04 and at least 65 bytes; verification also takes a bare
    // 64-byte X and Y.
    if (check_form && (point->value.size() < 65 || point->value[0] != 0x04)) return CKR_DATA_INVALID;
    ECCPUBLICKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    blob.BitLen = 256;
    // Counting from the end skips any prefix: a 65-byte point starts at offset 1, a 67-byte one at
    // offset 3.
    const uint8_t* xy = point->value.data() + point->value.size() - 64;
    // Each 32-byte coordinate is right-aligned in its field, and the memset above supplies the
    // zeros in front.
    std::memcpy(blob.XCoordinate + 32, xy, 32);
    std::memcpy(blob.YCoordinate + 32, xy + 32, 32);
    uint8_t z[32];
    CK_ULONG z_length = 0;
    sm2_compute_z(blob, z, &z_length);
    sm3_starts(&sm3_);
    sm3_update(&sm3_, z, z_length);
    done_ = false;
    return CKR_OK;
}

CK_RV pkcs11_hardware_sm3sm2::sign_init() {
    CK_RV rv = start_with(CKO_PRIVATE_KEY);
    if (rv != CKR_OK) return rv;
    // Z needs the public point, so the partner is looked up through the private key's identifier.
    pkcs11_object* public_key = token_.objects.find_by_id(*key_, CKO_PUBLIC_KEY);
    if (public_key == nullptr) return CKR_KEY_NEEDED;
    if ((rv = container_manager(token_).load_value(token_, *public_key)) != CKR_OK) return rv;
    return start_sm3(*public_key, true);
}

CK_RV pkcs11_hardware_sm3sm2::verify_init() {
    CK_RV rv = start_with(CKO_PUBLIC_KEY);
    if (rv != CKR_OK) return rv;
    if ((rv = container_manager(token_).load_value(token_, *key_)) != CKR_OK) return rv;
    return start_sm3(*key_, false);
}

CK_RV pkcs11_hardware_sm3sm2::sign_update(const CK_BYTE* in, CK_ULONG in_length) {
    if (!running() || done_) return CKR_OPERATION_NOT_INITIALIZED;
    sm3_update(&sm3_, in, in_length);
    return CKR_OK;
}

CK_RV pkcs11_hardware_sm3sm2::value(uint8_t out[32]) {
    // SM3 can be closed only once; the result is kept in e_ so that a repeated final step gets the
    // same value.
    if (!done_) {
        sm3_finish(&sm3_, e_);
        done_ = true;
    }
    std::memcpy(out, e_, 32);
    return CKR_OK;
}

}  // namespace pkcs11
