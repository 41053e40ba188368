/*
 * Encrypts and decrypts whole blocks by leaving single-block ECB to OpenSSL and doing the CBC
 * chaining by hand. MakeKey must succeed first. The running chain block is shared by both
 * directions and survives between calls, so a second call continues the same message; a new
 * message or a change of direction needs MakeKey again.
 */
#include "signcom/cipher/AES.h"

#include <openssl/evp.h>

#include <cstring>

namespace signcom {

AES::AES() : encrypt_(EVP_CIPHER_CTX_new()), decrypt_(EVP_CIPHER_CTX_new()) {}

AES::~AES() {
  EVP_CIPHER_CTX_free(encrypt_);
  EVP_CIPHER_CTX_free(decrypt_);
}

bool AES::MakeKey(const uint8_t* key, const uint8_t* chain) {
  // Cleared first, so a failed call leaves the object without a key rather than on the old one.
  keySet_ = false;
  if (!encrypt_ || !decrypt_ || !key || !chain) return false;
  if (EVP_EncryptInit_ex(encrypt_, EVP_aes_128_ecb(), nullptr, key, nullptr) != 1 ||
      EVP_DecryptInit_ex(decrypt_, EVP_aes_128_ecb(), nullptr, key, nullptr) != 1)
    return false;
  // With padding on, decryption would hold back a block, and Block's check for 16 bytes produced
  // would fail.
  EVP_CIPHER_CTX_set_padding(encrypt_, 0);
  EVP_CIPHER_CTX_set_padding(decrypt_, 0);
  std::memcpy(initialChain_, chain, kBlockSize);
  std::memcpy(chain_, chain, kBlockSize);
  keySet_ = true;
  return true;
}

bool AES::Block(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint8_t* out) {
  int produced = 0;
  return EVP_CipherUpdate(ctx, out, &produced, in, static_cast<int>(kBlockSize)) == 1 &&
         produced == static_cast<int>(kBlockSize);
}

bool AES::EncryptCbc(const uint8_t* in, uint8_t* out, size_t length) {
  if (!keySet_ || length % kBlockSize) return false;
  for (size_t at = 0; at < length; at += kBlockSize) {
    uint8_t block[kBlockSize];
    for (size_t i = 0; i < kBlockSize; ++i) block[i] = in[at + i] ^ chain_[i];
    if (!Block(encrypt_, block, out + at)) return false;
    std::memcpy(chain_, out + at, kBlockSize);
  }
  return true;
}

bool AES::DecryptCbc(const uint8_t* in, uint8_t* out, size_t length) {
  if (!keySet_ || length % kBlockSize) return false;
  for (size_t at = 0; at < length; at += kBlockSize) {
    uint8_t cipher[kBlockSize];
    uint8_t plain[kBlockSize];
    // Keeps the ciphertext, which the next block needs as its chain and which in-place output
    // overwrites.
    std::memcpy(cipher, in + at, kBlockSize);
    if (!Block(decrypt_, cipher, plain)) return false;
    for (size_t i = 0; i < kBlockSize; ++i) out[at + i] = plain[i] ^ chain_[i];
    std::memcpy(chain_, cipher, kBlockSize);
  }
  return true;
}

}  // namespace signcom
