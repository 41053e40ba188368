/*
 * Builds the SM2 Z input for the default identifier and hashes it with SM3.
 */
#include "pkcs11/hash/sm2_user_hash.h"

#include "pkcs11/hash/sm3.h"
#include "skf/objects/ecc_token_forms.h"

namespace pkcs11 {

void sm2_compute_z(const ECCPUBLICKEYBLOB& key, uint8_t out[32], CK_ULONG* out_length) {
    static const uint8_t kDefaultId[16] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                           '1', '2', '3', '4', '5', '6', '7', '8'};
    // Two bytes of identifier length and six 32-byte values make 194; the 16-byte identifier
    // brings it to 210.
    uint8_t input[194 + sizeof(kDefaultId)];
    uint32_t length = skf::sm2_z_input(kDefaultId, sizeof(kDefaultId), &key, input);
    sm3_digest(input, length, out);
    if (out_length) *out_length = 32;
}

}  // namespace pkcs11
