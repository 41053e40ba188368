// Token forms of SM2 envelopes and ciphertexts, and the SM2 Z input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "skf/frame/skf_types.h"

namespace skf {

// ENVELOPEDKEYBLOB to the token's envelope. ulBits above 256 is set to 256 in the caller's
// structure. Cipher bytes follow only when CipherLen is at most 64.
std::vector<uint8_t> envelope_to_token(ENVELOPEDKEYBLOB* envelope);

// ECCCIPHERBLOB (with cipher_len bytes of Cipher readable) to the token's cipher: 105 + CipherLen bytes.
std::vector<uint8_t> cipher_to_token(const ECCCIPHERBLOB* cipher);

// Token cipher to ECCCIPHERBLOB (zeroed by the caller, with room for the cipher bytes). Cipher bytes
// are copied only when the length field is at most 1024 and the token form holds them. Returns
// false when the token form is shorter than its 105 fixed bytes.
bool token_to_cipher(const uint8_t* token, size_t length, ECCCIPHERBLOB* cipher);

// SM2 Z input (ENTL, ID, curve a, b, Gx, Gy, xA, yA) into out; returns its length, 194 + id_length.
// The out area must hold 194 + id_length bytes.
uint32_t sm2_z_input(const uint8_t* id, uint32_t id_length, const ECCPUBLICKEYBLOB* key, uint8_t* out);

}  // namespace skf
