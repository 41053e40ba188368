/*
 * Supplies digests, random bytes, SM4 and the PIN formats to the simulated token. sm4_ecb is the
 * common base: the MAC chains it block by block, and the PIN cryptogram functions encrypt and
 * decrypt with it. Wrong SM4 key or data lengths raise CardError, while OpenSSL failures throw
 * std::runtime_error.
 */
#include "testing/token/OsslCrypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace sim_token::ossl {

namespace {
struct CtxFree { void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); } };
}  // namespace

Bytes digest(const char* name, const Bytes& data) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (!md) throw std::runtime_error(std::string("digest not available: ") + name);
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  int ok = EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
  EVP_MD_free(md);
  if (!ok) throw std::runtime_error("digest failed");
  out.resize(len);
  return out;
}

Bytes random_bytes(size_t n) {
  Bytes out(n);
  if (n && RAND_bytes(out.data(), static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes failed");
  return out;
}

Bytes sm4_ecb(const Bytes& key, const Bytes& data, bool encrypt) {
  if (key.size() != 16 || data.size() % 16) throw CardError(SW_WRONG_LENGTH);
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
  if (!cipher) throw std::runtime_error("SM4 not available");
  Bytes out(data.size() + 16);
  int len = 0;
  int ok = EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), nullptr, encrypt ? 1 : 0, nullptr);
  // The initialised context holds its own reference to the cipher, so this one can be released.
  EVP_CIPHER_free(cipher);
  ok = ok && EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  ok = ok && EVP_CipherUpdate(ctx.get(), out.data(), &len, data.data(), static_cast<int>(data.size()));
  if (!ok) throw std::runtime_error("SM4 failed");
  out.resize(static_cast<size_t>(len));
  return out;
}

Bytes sm4_mac4(const Bytes& key, const Bytes& iv, const Bytes& message) {
  Bytes padded = message;
  // The 0x80 byte is added even when the message already fills whole blocks, so 16 bytes become
  // 32.
  padded.push_back(0x80);
  while (padded.size() % 16) padded.push_back(0);
  Bytes chain = iv;
  chain.resize(16, 0);
  for (size_t off = 0; off < padded.size(); off += 16) {
    for (size_t i = 0; i < 16; ++i) chain[i] ^= padded[off + i];
    chain = sm4_ecb(key, chain, true);
  }
  return Bytes(chain.begin(), chain.begin() + 4);
}

Bytes pin_key_verify(const std::string& pin) {
  // Uses up to 32 PIN bytes and fills up to 16 with zeros; lengths from 16 to 32 are hashed
  // unchanged.
  Bytes buffer(pin.begin(), pin.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(pin.size(), 32)));
  if (buffer.size() < 16) buffer.resize(16, 0);
  Bytes hash = digest("SHA1", buffer);
  return Bytes(hash.begin(), hash.begin() + 16);
}

Bytes pin_key_change(const std::string& pin) {
  // Cuts at 16 bytes, not 32, so PINs of up to 16 bytes give the same key as pin_key_verify and
  // longer ones differ.
  Bytes buffer(pin.begin(), pin.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(pin.size(), 16)));
  buffer.resize(16, 0);
  Bytes hash = digest("SHA1", buffer);
  return Bytes(hash.begin(), hash.begin() + 16);
}

Bytes pin_cryptogram(const Bytes& key, const Bytes& text) {
  size_t n = text.size();
  // Leaves room for the two length bytes and the 0x80 marker: 13 bytes of text fit in one block,
  // 14 need two.
  Bytes block(((n + 2) / 16 + 1) * 16, 0);
  block[0] = static_cast<uint8_t>(n);
  block[1] = static_cast<uint8_t>(n >> 8);
  std::copy(text.begin(), text.end(), block.begin() + 2);
  block[n + 2] = 0x80;
  return sm4_ecb(key, block, true);
}

bool open_pin_cryptogram(const Bytes& key, const Bytes& cryptogram, Bytes* text) {
  if (cryptogram.empty() || cryptogram.size() % 16) return false;
  Bytes plain = sm4_ecb(key, cryptogram, false);
  size_t n = plain[0] | (size_t{plain[1]} << 8);
  // The size comparison must come first: it proves that n + 2 lies inside plain before that byte
  // is read. The zero check that follows leaves one accepted layout for each text.
  if (((n + 2) / 16 + 1) * 16 != plain.size() || plain[n + 2] != 0x80) return false;
  for (size_t i = n + 3; i < plain.size(); ++i)
    if (plain[i] != 0) return false;
  text->assign(plain.begin() + 2, plain.begin() + 2 + static_cast<std::ptrdiff_t>(n));
  return true;
}

}  // namespace sim_token::ossl
