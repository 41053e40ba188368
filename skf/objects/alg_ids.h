// Algorithm identifiers: vendor IDs to the token's numbering, accepted IDs and lengths by ID.
#pragma once

#include <cstdint>

namespace skf {

// Vendor symmetric IDs replaced by the token's numbering; every other value passes unchanged.
uint32_t sym_map_id(uint32_t alg_id);
// 0 when the (mapped) symmetric ID is accepted, 1 when refused.
int sym_id_test(uint32_t token_alg_id);
// 8 for the DES and triple-DES IDs, 16 for every other ID.
uint32_t sym_block_size(uint32_t token_alg_id);
uint32_t sym_key_length(uint32_t token_alg_id);
// True for the SM1, SSF33 and SM4 CBC, CFB and OFB IDs, whose IV must be one block.
bool sym_needs_iv(uint32_t alg_id);

// 0 when the hash ID is accepted, 1 when refused.
int hash_id_test(uint32_t hash_alg_id);
// The token numbers SHA-256 as 3.
uint32_t hash_id_for_token(uint32_t hash_alg_id);
// 32 SM3, 20 SHA-1, 32 SHA-256 (4 or the token's 3), 16 MD5, else 0.
uint32_t hash_digest_length(uint32_t hash_alg_id);
inline uint32_t mac_length(uint32_t) { return 16; }

// Access rights accepted for applications and files: 0x00, 0x01, 0x10, 0x11 and 0xFF.
bool is_valid_rights(uint32_t rights);

}  // namespace skf
