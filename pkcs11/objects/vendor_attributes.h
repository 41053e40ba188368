// The library's own attribute types.
#pragma once

#include "pkcs11/frame/ck.h"

namespace pkcs11 {

constexpr CK_ATTRIBUTE_TYPE VCOS_CKA_FILE_NAME = 0x80000065;       // token file of a data object
constexpr CK_ATTRIBUTE_TYPE VCOS_CKA_CONTAINER_NAME = 0x80000066;  // key container, NUL-terminated
constexpr CK_ATTRIBUTE_TYPE VCOS_CKA_KEY_SPEC = 0x80000067;        // 1 exchange, 2 signature
constexpr CK_ATTRIBUTE_TYPE VCOS_CKA_GM_HANDLE = 0x80000068;       // the core's session-key handle
constexpr CK_ATTRIBUTE_TYPE VCOS_CKA_SM2_Z = 0x80000069;           // 32-byte SM2 Z of a public key

constexpr CK_KEY_TYPE VCOS_CKK_SM2 = 0x84000020;                 // SM2 key pair

}  // namespace pkcs11
