/*
 * Builds and takes apart X9.31 signature blocks. x931_pad fills the space between header and
 * payload so that the block is exactly k bytes; x931_unpad walks the same filler to find the
 * payload and returns it with any hash identifier byte still attached.
 */
#include "pkcs11/contexts/x931_padding.h"

namespace pkcs11 {
namespace {

struct hash_byte_row {
    ULONG algorithm;
    uint8_t byte;
};
const hash_byte_row kHashBytes[] = {{0x2, 0x33}, {0x4, 0x34}, {0x82, 0x36}, {0x83, 0x35}};

}  // namespace

uint8_t x931_hash_byte(ULONG algorithm) {
    for (const hash_byte_row& row : kHashBytes)
        if (row.algorithm == algorithm) return row.byte;
    return 0xFF;
}

CK_RV x931_pad(const uint8_t* hash, size_t length, size_t k, ULONG algorithm, std::vector<uint8_t>* block) {
    std::vector<uint8_t> h(hash, hash + length);
    if (algorithm != 128) h.push_back(x931_hash_byte(algorithm));
    if (h.size() + 2 > k) return CKR_DATA_INVALID;
    // Filler length after header and trailer. With k = 128 and a 20-byte SHA-1 hash plus its
    // identifier, j = 128 - 21 - 2 = 105: 104 bytes of BB and one BA.
    const size_t j = k - h.size() - 2;
    block->clear();
    if (j == 0) {
        block->push_back(0x6A);
    } else {
        block->push_back(0x6B);
        block->insert(block->end(), j - 1, 0xBB);
        block->push_back(0xBA);
    }
    block->insert(block->end(), h.begin(), h.end());
    block->push_back(0xCC);
    return CKR_OK;
}

CK_RV x931_unpad(const uint8_t* block, size_t n, std::vector<uint8_t>* payload) {
    // At least 3 bytes are needed, which also keeps the unsigned n - 3 below from wrapping.
    if (n < 3 || (block[0] != 0x6A && block[0] != 0x6B)) return CKR_DATA_INVALID;
    size_t payload_length = n - 2;
    size_t start = 1;
    if (block[0] == 0x6B) {
        size_t count = 0, scanned = 0;
        bool ended = false;
        while (scanned < n - 3) {
            const uint8_t b = block[1 + scanned++];
            if (b == 0xBA) {
                ended = true;
                break;
            }
            if (b != 0xBB) return CKR_DATA_INVALID;
            ++count;
        }
        if (count == 0 || !ended) return CKR_DATA_INVALID;
        // For 128 bytes with 104 of BB, the payload is 128 - 3 - 104 = 21 bytes starting at 106,
        // and CC sits at 127.
        payload_length = n - 3 - count;
        start = 1 + count + 1;
    }
    if (start + payload_length >= n || block[start + payload_length] != 0xCC) return CKR_DATA_INVALID;
    payload->assign(block + start, block + start + payload_length);
    return CKR_OK;
}

}  // namespace pkcs11
