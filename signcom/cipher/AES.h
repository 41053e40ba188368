// AES-128 in CBC mode over 16-byte blocks (the caller pads).
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace signcom {

class AES {
 public:
  static constexpr size_t kKeyLength = 16;
  static constexpr size_t kBlockSize = 16;
  static constexpr int kRounds = 10;

  AES();
  virtual ~AES();
  AES(const AES&) = delete;
  AES& operator=(const AES&) = delete;

  // Sets the key (16 bytes) and the initial chain block (16 bytes); false when the cipher library fails.
  bool MakeKey(const uint8_t* key, const uint8_t* chain);
  // length is a multiple of the block size; in and out may be the same buffer. False without a key.
  bool EncryptCbc(const uint8_t* in, uint8_t* out, size_t length);
  bool DecryptCbc(const uint8_t* in, uint8_t* out, size_t length);

 private:
  bool Block(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint8_t* out);

  EVP_CIPHER_CTX* encrypt_ = nullptr;  // round keys, one direction each
  EVP_CIPHER_CTX* decrypt_ = nullptr;
  uint8_t initialChain_[kBlockSize] = {};
  uint8_t chain_[kBlockSize] = {};
  bool keySet_ = false;
};

}  // namespace signcom
