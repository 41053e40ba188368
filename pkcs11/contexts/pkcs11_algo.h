// What a mechanism and its key mean to the token: algorithm identifier, key, block and digest
// lengths in bytes, and the padding flag. Mechanisms without a row leave the identifier 0.
#pragma once

#include <cstddef>

#include "pkcs11/frame/ck.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "skf/frame/skf_types.h"

namespace pkcs11 {

struct pkcs11_algo {
    ULONG algorithm = 0;
    size_t key_length = 0;
    size_t block_size = 0;
    size_t digest_length = 0;
    bool padding = false;

    pkcs11_algo() = default;
    // The key (null for none) gives the key length (CKA_VALUE_LEN); AES keys of 24 and 32 bytes
    // take the token's AES-192 and AES-256 identifiers.
    pkcs11_algo(CK_MECHANISM_TYPE mechanism, const pkcs11_object* key);
};

}  // namespace pkcs11
