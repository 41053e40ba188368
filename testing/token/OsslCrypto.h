// The simulated token's cryptography: thin wrappers over OpenSSL only.
#pragma once

#include <string>

#include "testing/token/Bytes.h"

namespace sim_token::ossl {

// Digest by OpenSSL name ("SHA1", "SM3", "SHA256", "MD5", ...).
Bytes digest(const char* name, const Bytes& data);
Bytes random_bytes(size_t n);

// SM4 in ECB without padding; the length must be a multiple of 16.
Bytes sm4_ecb(const Bytes& key, const Bytes& data, bool encrypt);
// 4-byte SM4 CBC-MAC with ISO/IEC 9797-1 method 2 padding and the given 16-byte initial value.
Bytes sm4_mac4(const Bytes& key, const Bytes& iv, const Bytes& message);

// PIN keys: the first 16 bytes of SHA-1 over the PIN as the token derives them.
Bytes pin_key_verify(const std::string& pin);
Bytes pin_key_change(const std::string& pin);
// PIN cryptogram: 16-bit little-endian length, text, 0x80, zeros, SM4-ECB.
Bytes pin_cryptogram(const Bytes& key, const Bytes& text);
// Decrypts a PIN cryptogram and checks its layout; false when the layout is wrong.
bool open_pin_cryptogram(const Bytes& key, const Bytes& cryptogram, Bytes* text);

}  // namespace sim_token::ossl
