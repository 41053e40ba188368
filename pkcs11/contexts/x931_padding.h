// The ANSI X9.31 signature block: 6A or 6B BB..BB BA, the payload (with a hash identifier byte for
// a named hash), CC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pkcs11/frame/ck.h"
#include "skf/frame/skf_types.h"

namespace pkcs11 {

// The hash identifier byte of a token hash identifier (0x33 SHA-1, 0x34 SHA-256, 0x36 SHA-384,
// 0x35 SHA-512, 0xFF any other).
uint8_t x931_hash_byte(ULONG algorithm);
// A block of k bytes; no identifier byte for 128. CKR_DATA_INVALID when the payload does not fit.
CK_RV x931_pad(const uint8_t* hash, size_t length, size_t k, ULONG algorithm, std::vector<uint8_t>* block);
// The payload of a block; CKR_DATA_INVALID for a malformed one.
CK_RV x931_unpad(const uint8_t* block, size_t n, std::vector<uint8_t>* payload);

}  // namespace pkcs11
