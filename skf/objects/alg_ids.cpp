/*
 * Answers questions about algorithm IDs by scanning small constant tables. A vendor symmetric ID
 * goes through the mapping first, because the acceptance, block-size and key-length lookups expect
 * its result. The length functions fall back to a default for an unlisted ID, so acceptance has to
 * be tested separately.
 */
#include "skf/objects/alg_ids.h"

#include <cstddef>

namespace skf {
namespace {

struct id_pair {
    uint32_t from;
    uint32_t to;
};

// Two vendor IDs may share a target: 0x2001 and 1 both become 0x80000241. The IDs 0x101 to 0x410
// are absent and pass through unchanged.
const id_pair kSymMap[] = {
    {0x801, 0x80000211},   {0x802, 0x80000212},   {0x1001, 0x80000221},  {0x1002, 0x80000222},
    {0x2001, 0x80000241},  {1, 0x80000241},       {0x2002, 0x80000242},  {2, 0x80000242},
    {0x4001, 0x80000111},  {0x4002, 0x80000112},  {0x8001, 0x80000121},  {0x8002, 0x80000122},
    {0x10001, 0x80000141}, {0x10002, 0x80000142},
};

const uint32_t kSymAccepted[] = {
    0x101, 0x102, 0x104, 0x108, 0x110,  // SM1
    0x201, 0x202, 0x204, 0x208, 0x210,  // SSF33
    0x401, 0x402, 0x404, 0x408, 0x410,  // SM4
    0x80000211, 0x80000212, 0x80000221, 0x80000222, 0x80000241, 0x80000242,
    0x80000111, 0x80000112, 0x80000121, 0x80000122, 0x80000141, 0x80000142,
};

const uint32_t kEightByteBlock[] = {0x80000211, 0x80000212, 0x80000221, 0x80000222, 0x80000241, 0x80000242};

const id_pair kKeyLength[] = {
    {0x80000211, 8},  {0x80000212, 8},  {0x80000121, 24}, {0x80000122, 24},
    {0x80000241, 24}, {0x80000242, 24}, {0x80000141, 32}, {0x80000142, 32},
};

// No 0x8000xxxx ID is listed, so sym_needs_iv answers false for a mapped ID such as 0x80000212.
const uint32_t kIvChecked[] = {0x102, 0x104, 0x108, 0x202, 0x204, 0x208, 0x402, 0x404, 0x408};

const uint32_t kHashAccepted[] = {1, 2, 4, 0x80, 0x81, 0x82, 0x83};

const id_pair kDigestLength[] = {{1, 32}, {2, 20}, {3, 32}, {4, 32}, {0x81, 16}};

const uint32_t kRights[] = {0x00, 0x01, 0x10, 0x11, 0xFF};

template <size_t N>
bool listed(const uint32_t (&table)[N], uint32_t id) {
    for (uint32_t v : table)
        if (v == id) return true;
    return false;
}

template <size_t N>
uint32_t lookup(const id_pair (&table)[N], uint32_t id, uint32_t otherwise) {
    for (const id_pair& p : table)
        if (p.from == id) return p.to;
    return otherwise;
}

}  // namespace

uint32_t sym_map_id(uint32_t alg_id) { return lookup(kSymMap, alg_id, alg_id); }
int sym_id_test(uint32_t token_alg_id) { return listed(kSymAccepted, token_alg_id) ? 0 : 1; }
uint32_t sym_block_size(uint32_t token_alg_id) { return listed(kEightByteBlock, token_alg_id) ? 8 : 16; }
// 0x401 and 0x80000111 are not in the table and get the default of 16 bytes.
uint32_t sym_key_length(uint32_t token_alg_id) { return lookup(kKeyLength, token_alg_id, 16); }
bool sym_needs_iv(uint32_t alg_id) { return listed(kIvChecked, alg_id); }

int hash_id_test(uint32_t hash_alg_id) { return listed(kHashAccepted, hash_alg_id) ? 0 : 1; }
// Test the ID before this conversion: hash_id_test accepts 4 but refuses 3.
uint32_t hash_id_for_token(uint32_t hash_alg_id) { return hash_alg_id == 4 ? 3 : hash_alg_id; }
// An accepted ID can still give 0, as 0x80 does.
uint32_t hash_digest_length(uint32_t hash_alg_id) { return lookup(kDigestLength, hash_alg_id, 0); }

bool is_valid_rights(uint32_t rights) { return listed(kRights, rights); }

}  // namespace skf
