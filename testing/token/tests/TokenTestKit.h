// Helpers for the simulated token's tests: command encodings and PIN cryptograms computed here
// from OpenSSL and the documented byte layouts, independently of the token's own code.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kit {

using Bytes = std::vector<uint8_t>;

// A reply too short for a status word, such as the empty one of a removed token, gives 0 and so
// fails a comparison with 9000.
inline uint16_t sw(const Bytes& reply) {
  return reply.size() < 2 ? 0 : static_cast<uint16_t>(reply[reply.size() - 2] << 8 | reply.back());
}

inline Bytes body(const Bytes& reply) { return reply.size() < 2 ? Bytes{} : Bytes(reply.begin(), reply.end() - 2); }

// Only the low 16 bits are written; larger values lose their upper part.
inline void be16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

inline void be32(Bytes& b, uint32_t v) {
  // The counter is signed so that the loop can end: after 0 it becomes -8.
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

inline void add(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void add(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }

// Extended forms as the host encodes them: 0x12 (Le only), 0x13 (data), 0x14 (data and Le).
inline Bytes apdu12(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint32_t le = 0) {
  // The zero fifth byte marks the extended form, in which lengths take two bytes.
  Bytes a{cla, ins, p1, p2, 0};
  be16(a, le);
  return a;
}

inline Bytes apdu13(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data) {
  Bytes a{cla, ins, p1, p2, 0};
  be16(a, static_cast<uint32_t>(data.size()));
  add(a, data);
  return a;
}

inline Bytes apdu14(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data, uint32_t le = 0) {
  Bytes a = apdu13(cla, ins, p1, p2, data);
  // Le needs no zero marker of its own, because the one before the data length already sets the
  // extended form.
  be16(a, le);
  return a;
}

inline Bytes sm4_ecb_encrypt(const Bytes& key, const Bytes& data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
  Bytes out(data.size() + 16);
  int len = 0;
  EVP_EncryptInit_ex2(ctx, cipher, key.data(), nullptr, nullptr);
  // With padding off the output is as long as the input, which must be a multiple of 16. There is
  // no final call, so a trailing partial block would be missing from the result.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(len));
  EVP_CIPHER_free(cipher);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

inline Bytes sha1_16(const Bytes& data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha1(), nullptr);
  // SHA-1 yields 20 bytes; the first 16 are kept as the SM4 key.
  out.resize(16);
  return out;
}

// Verify derivation: up to 32 characters, at least 16 bytes hashed (zero-padded).
inline Bytes verify_key(const std::string& pin) {
  // A 6-character PIN is hashed as 16 bytes, one of 20 as 20, and one of 40 as its first 32.
  Bytes b(pin.begin(), pin.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(32, pin.size())));
  if (b.size() < 16) b.resize(16, 0);
  return sha1_16(b);
}

// Change derivation: exactly the first 16 bytes, zero-padded.
inline Bytes change_key(const std::string& pin) {
  // Up to 16 characters this gives the same key as verify_key(); beyond that the two differ.
  Bytes b(pin.begin(), pin.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(16, pin.size())));
  b.resize(16, 0);
  return sha1_16(b);
}

inline Bytes cryptogram(const Bytes& key, const Bytes& text) {
  size_t n = text.size();
  // Room for two length bytes, low byte first, the text and the 0x80 marker, then zeros. Six
  // characters take 16 bytes; 13 still fit, with the marker in the last byte; 14 need 32.
  Bytes block(((n + 2) / 16 + 1) * 16, 0);
  block[0] = static_cast<uint8_t>(n);
  block[1] = static_cast<uint8_t>(n >> 8);
  std::copy(text.begin(), text.end(), block.begin() + 2);
  block[n + 2] = 0x80;
  return sm4_ecb_encrypt(key, block);
}

// A CBC-MAC cut to four bytes. The marker is added even to full blocks, so a 16-byte message is
// processed as 32 bytes and an empty one as 16. The iv must hold 16 bytes, since each is combined
// with the first block.
inline Bytes mac4(const Bytes& key, const Bytes& iv, const Bytes& message) {
  Bytes m = message;
  m.push_back(0x80);
  while (m.size() % 16) m.push_back(0);
  Bytes c = iv;
  for (size_t off = 0; off < m.size(); off += 16) {
    for (size_t i = 0; i < 16; ++i) c[i] ^= m[off + i];
    c = sm4_ecb_encrypt(key, c);
  }
  return Bytes(c.begin(), c.begin() + 4);
}

}  // namespace kit
