// PIN keys, PIN cryptograms, the remote-unblock response and the device-authentication cryptogram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace skf {

// PIN key for VerifyPin: SHA-1 over the PIN (at most 32 characters), zero-filled to at least 16 bytes.
void pin_key_verify(const char* pin, uint8_t key[16]);

// PIN key for ChangePin and UnblockPin: SHA-1 over the first 16 bytes of the zero-filled PIN.
void pin_key_change(const char* pin, uint8_t key[16]);

// Cryptogram of n text bytes: 2-byte little-endian length, text, 0x80, zeros up to a multiple of
// 16, encrypted with SM4-ECB under the key. Length ((n + 2) / 16 + 1) * 16.
std::vector<uint8_t> pin_cryptogram(const uint8_t key[16], const uint8_t* text, size_t n);

// Challenge block: 8 random bytes followed by 8 zero bytes.
void make_challenge_block(const uint8_t random[8], uint8_t block[16]);

// Response for remote unblocking: cryptogram of the new user PIN under the change key of the
// administrator PIN, followed by its 4-byte MAC with the 16-byte challenge as initial value.
std::vector<uint8_t> remote_unlock_response(const uint8_t challenge[16], const char* admin_pin,
                                            const char* new_user_pin);

// Device-authentication cryptogram: the block encrypted in place with SM4-ECB under the key over
// length bytes (rounded up to 16; the buffer must hold the rounded length).
void dev_auth_cryptogram(const uint8_t key[16], uint8_t* block, uint32_t length);

}  // namespace skf
