// A session key's symmetric cipher (SM4, AES, triple DES, DES) over OpenSSL, with streaming updates.
#pragma once

#include <cstdint>

#include "testing/token/Bytes.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace sim_token {

struct CipherName {
  uint32_t alg_id;      // token algorithm identifier
  const char* name;     // OpenSSL cipher name
  size_t key_len;       // key bytes the token uses
  size_t block;         // block size
  bool single_des;      // DES as triple DES with three equal keys
  bool mac_only;        // the MAC mode identifier: CBC for MAC, refused for Encrypt/Decrypt
};

class SymCipher {
 public:
  // nullptr when the identifier is not one the token knows.
  static const CipherName* find(uint32_t alg_id);
  // The key as OpenSSL takes it: cut or zero-extended to the cipher's key length; DES tripled.
  static Bytes effective_key(const CipherName& row, const Bytes& key);
  // One-shot ECB/CBC in the cipher's mode; padding 0 none, 1 PKCS#7. Throws CardError on bad input.
  static Bytes crypt(const CipherName& row, const Bytes& key, const Bytes& iv, bool encrypt, bool padding,
                     const Bytes& data);

  SymCipher() = default;
  ~SymCipher();
  SymCipher(const SymCipher&) = delete;
  SymCipher& operator=(const SymCipher&) = delete;

  void init(const CipherName& row, const Bytes& key, const Bytes& iv, bool encrypt, bool padding);
  Bytes update(const Bytes& data);
  Bytes final_block();
  bool active() const { return ctx_ != nullptr; }
  void reset();

 private:
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

}  // namespace sim_token
