/*
 * Translates a PKCS#11 mechanism into the token's algorithm identifier with its block size, digest
 * length and padding flag. The constructor looks the mechanism up in one table, then adjusts AES
 * identifiers by the key's CKA_VALUE_LEN from a second. A mechanism without a row leaves the
 * members at their initial values.
 */
#include "pkcs11/contexts/pkcs11_algo.h"

namespace pkcs11 {
namespace {

// Cipher rows have a digest of 0 and digest rows a block of 0. Padding is a separate flag because
// 0x122 and 0x125 share one algorithm identifier.
struct algo_row {
    CK_MECHANISM_TYPE mechanism;
    ULONG algorithm;
    size_t block;
    size_t digest;
    bool padding;
};

const algo_row kAlgoTable[] = {
    {0x5, 0x81, 0, 16, false},          {0x210, 0x81, 0, 16, false},        {0x390, 0x81, 0, 16, false},
    {0x6, 0x2, 0, 20, false},           {0xC, 0x2, 0, 20, false},           {0x220, 0x2, 0, 20, false},
    {0x392, 0x2, 0, 20, false},         {0x40, 0x4, 0, 32, false},          {0x250, 0x4, 0, 32, false},
    {0x393, 0x4, 0, 32, false},         {0x41, 0x82, 0, 48, false},         {0x260, 0x82, 0, 48, false},
    {0x394, 0x82, 0, 48, false},        {0x42, 0x83, 0, 64, false},         {0x270, 0x83, 0, 64, false},
    {0x395, 0x83, 0, 64, false},        {0x120, 0x80000211, 8, 0, false},   {0x121, 0x80000211, 8, 0, false},
    {0x122, 0x80000212, 8, 0, false},   {0x125, 0x80000212, 8, 0, true},    {0x131, 0x80000241, 8, 0, false},
    {0x132, 0x80000241, 8, 0, false},   {0x133, 0x80000242, 8, 0, false},   {0x136, 0x80000242, 8, 0, true},
    {0x1080, 0x80000111, 16, 0, false}, {0x1081, 0x80000111, 16, 0, false}, {0x1082, 0x80000112, 16, 0, false},
    {0x1085, 0x80000112, 16, 0, true},  {0x83000300, 0x1, 0, 32, false},    {0x83000001, 0x1, 0, 32, false},
    {0x83000100, 0x101, 16, 0, false},  {0x83000101, 0x101, 16, 0, false},  {0x83000102, 0x102, 16, 0, false},
    {0x83000103, 0x102, 16, 0, true},   {0x83000400, 0x401, 16, 0, false},  {0x83000401, 0x401, 16, 0, false},
    {0x83000402, 0x402, 16, 0, false},  {0x83000403, 0x402, 16, 0, true},
};

// The token's AES identifiers by key length: ECB, CBC.
struct aes_row {
    size_t key_length;
    ULONG ecb;
    ULONG cbc;
};
const aes_row kAesTable[] = {{24, 0x80000121, 0x80000122}, {32, 0x80000141, 0x80000142}};

}  // namespace

pkcs11_algo::pkcs11_algo(CK_MECHANISM_TYPE mechanism, const pkcs11_object* key) {
    CK_ULONG value_length = 0;
    if (key != nullptr && key->attributes.read_ulong(CKA_VALUE_LEN, &value_length) == CKR_OK)
        key_length = value_length;
    for (const algo_row& row : kAlgoTable) {
        if (row.mechanism != mechanism) continue;
        algorithm = row.algorithm;
        block_size = row.block;
        digest_length = row.digest;
        padding = row.padding;
        break;
    }
    // The first table gives AES the identifiers used for any length not listed here. Mechanism
    // 0x1082 starts as 0x80000112 and becomes 0x80000142 with a 32-byte key; with 16 bytes it
    // stays.
    for (const aes_row& row : kAesTable) {
        if (row.key_length != key_length) continue;
        if (algorithm == 0x80000111) algorithm = row.ecb;
        if (algorithm == 0x80000112) algorithm = row.cbc;
    }
    // Without a length from the key the block size stands in: 8 for 0x121, still 0 for a digest.
    if (key_length == 0) key_length = block_size;
}

}  // namespace pkcs11
