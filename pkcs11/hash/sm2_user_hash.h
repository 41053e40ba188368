// The SM2 user hash Z of a public key with the default user identifier.
#pragma once

#include <cstdint>

#include "pkcs11/frame/ck.h"
#include "skf/frame/skf_types.h"

namespace pkcs11 {

// Z over the identifier "1234567812345678", the SM2 curve and the last 32 bytes of the key's X and Y
// fields; out length 32.
void sm2_compute_z(const ECCPUBLICKEYBLOB& key, uint8_t out[32], CK_ULONG* out_length);

}  // namespace pkcs11
