// An RSA or SM2 key (pair or public key only) held by the simulated token, over OpenSSL.
#pragma once

#include <memory>
#include <string>

#include "testing/token/Bytes.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace sim_token {

class KeyPair {
 public:
  enum class Kind { Rsa, Sm2 };

  static std::shared_ptr<KeyPair> generate_rsa(int bits);
  static std::shared_ptr<KeyPair> generate_sm2();
  // An RSA or SM2 private key from a PEM or DER file; throws std::invalid_argument.
  static std::shared_ptr<KeyPair> load_private_key(const std::string& path);
  // A certificate from a PEM or DER file, as DER; throws std::invalid_argument.
  static Bytes load_certificate(const std::string& path);
  // RSA from big-endian components; throws CardError(0x6A80) when they do not form a key pair.
  static std::shared_ptr<KeyPair> rsa_from_components(const Bytes& n, const Bytes& e, const Bytes& d, const Bytes& p,
                                                      const Bytes& q, const Bytes& dp, const Bytes& dq,
                                                      const Bytes& qinv);
  static std::shared_ptr<KeyPair> rsa_public(const Bytes& n, const Bytes& e);
  // SM2 from the private scalar; the public point is computed, and compared with x, y when given.
  static std::shared_ptr<KeyPair> sm2_from_private(const Bytes& d, const Bytes& x = {}, const Bytes& y = {});
  static std::shared_ptr<KeyPair> sm2_public(const Bytes& x, const Bytes& y);
  // Public keys in the token form: RSA bit length (4), modulus, exponent (4); SM2 256 (4), X, Y.
  static std::shared_ptr<KeyPair> from_public_token_form(const Bytes& form);
  static size_t public_token_form_size(const Bytes& data, size_t offset);

  ~KeyPair();
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;

  Kind kind() const { return kind_; }
  bool is_rsa() const { return kind_ == Kind::Rsa; }
  int bits() const { return bits_; }
  bool has_private() const { return has_private_; }
  EVP_PKEY* pkey() const { return pkey_; }

  Bytes public_token_form() const;
  Bytes rsa_component(const char* name, size_t width) const;  // "n", "e", "d", "rsa-factor1", ...
  Bytes sm2_x() const;
  Bytes sm2_y() const;
  Bytes sm2_d() const;

  Bytes rsa_raw_private(const Bytes& in) const;
  Bytes rsa_raw_public(const Bytes& in) const;
  Bytes rsa_sign_pkcs1(const Bytes& in) const;        // type-1 padding over the bytes as given
  Bytes rsa_verify_recover(const Bytes& sig) const;   // the bytes under a type-1 signature
  Bytes rsa_encrypt_pkcs1(const Bytes& in) const;
  Bytes rsa_decrypt_pkcs1(const Bytes& in) const;

  Bytes sm2_sign_digest(const Bytes& digest) const;   // r (32) then s (32)
  bool sm2_verify_digest(const Bytes& digest, const Bytes& rs) const;
  Bytes sm2_encrypt(const Bytes& plain) const;        // token cipher form
  Bytes sm2_decrypt(const Bytes& token_cipher) const;

  // A self-signed X.509 certificate (DER) over this key.
  Bytes self_signed_certificate(const std::string& common_name) const;

 private:
  KeyPair(EVP_PKEY* pkey, Kind kind, bool has_private);
  EVP_PKEY* pkey_;
  Kind kind_;
  bool has_private_;
  int bits_;
};

}  // namespace sim_token
