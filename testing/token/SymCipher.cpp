/*
 * Runs symmetric ciphers through OpenSSL, chosen by numeric algorithm id from a static table. A
 * streaming caller uses init, then update as often as needed, then final_block, which releases the
 * context; crypt does all of this in one call. Failures in OpenSSL become CardErrors.
 */
#include "testing/token/SymCipher.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace sim_token {

namespace {

// Columns are id, OpenSSL name, key length, block length, the single-DES mark and the MAC-only
// mark. 0x410 names the same cipher as 0x402 but is refused for encryption and decryption
// commands.
const CipherName kSpecs[] = {
    {0x401, "SM4-ECB", 16, 16, false, false},
    {0x402, "SM4-CBC", 16, 16, false, false},
    {0x404, "SM4-CFB", 16, 16, false, false},
    {0x408, "SM4-OFB", 16, 16, false, false},
    {0x410, "SM4-CBC", 16, 16, false, true},
    {0x80000211, "DES-EDE3-ECB", 8, 8, true, false},
    {0x80000212, "DES-EDE3-CBC", 8, 8, true, false},
    {0x80000221, "DES-EDE-ECB", 16, 8, false, false},
    {0x80000222, "DES-EDE-CBC", 16, 8, false, false},
    {0x80000241, "DES-EDE3-ECB", 24, 8, false, false},
    {0x80000242, "DES-EDE3-CBC", 24, 8, false, false},
    {0x80000111, "AES-128-ECB", 16, 16, false, false},
    {0x80000112, "AES-128-CBC", 16, 16, false, false},
    {0x80000121, "AES-192-ECB", 24, 16, false, false},
    {0x80000122, "AES-192-CBC", 24, 16, false, false},
    {0x80000141, "AES-256-ECB", 32, 16, false, false},
    {0x80000142, "AES-256-CBC", 32, 16, false, false},
};

}  // namespace

const CipherName* SymCipher::find(uint32_t alg_id) {
  for (const CipherName& row : kSpecs)
    if (row.alg_id == alg_id) return &row;
  return nullptr;
}

Bytes SymCipher::effective_key(const CipherName& row, const Bytes& key) {
  Bytes k = key;
  k.resize(row.key_len, 0);
  // Single DES runs as triple DES with the 8-byte key repeated to 24: encrypting and decrypting
  // with equal keys cancel out, leaving one DES pass.
  if (row.single_des) {
    Bytes triple = k;
    append(triple, k);
    append(triple, k);
    return triple;
  }
  return k;
}

SymCipher::~SymCipher() { reset(); }

void SymCipher::reset() {
  if (ctx_) EVP_CIPHER_CTX_free(ctx_);
  ctx_ = nullptr;
}

void SymCipher::init(const CipherName& row, const Bytes& key, const Bytes& iv, bool encrypt, bool padding) {
  reset();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, row.name, nullptr);
  if (!cipher) throw CardError(SW_WRONG_DATA);
  Bytes k = effective_key(row, key);
  Bytes v = iv;
  // The length comes from the cipher, not the caller: a short IV is filled with zeros and a long
  // one cut. ECB has length zero, so a null pointer is passed below.
  v.resize(static_cast<size_t>(EVP_CIPHER_get_iv_length(cipher)), 0);
  ctx_ = EVP_CIPHER_CTX_new();
  int ok = EVP_CipherInit_ex2(ctx_, cipher, k.data(), v.empty() ? nullptr : v.data(), encrypt ? 1 : 0, nullptr);
  // The context holds its own reference to the cipher after a successful init, so this one can be
  // released.
  EVP_CIPHER_free(cipher);
  if (!ok || !EVP_CIPHER_CTX_set_padding(ctx_, padding ? 1 : 0)) {
    reset();
    throw CardError(SW_WRONG_DATA);
  }
}

Bytes SymCipher::update(const Bytes& data) {
  if (!ctx_) throw CardError(SW_CONDITIONS_NOT_SATISFIED);
  // Output can exceed the input by bytes held back from earlier calls, less than one block; 32
  // spare bytes cover the 16-byte blocks used here.
  Bytes out(data.size() + 32);
  int len = 0;
  if (!EVP_CipherUpdate(ctx_, out.data(), &len, data.data(), static_cast<int>(data.size()))) throw CardError(SW_WRONG_DATA);
  out.resize(static_cast<size_t>(len));
  return out;
}

Bytes SymCipher::final_block() {
  if (!ctx_) throw CardError(SW_CONDITIONS_NOT_SATISFIED);
  Bytes out(64);
  int len = 0;
  int ok = EVP_CipherFinal_ex(ctx_, out.data(), &len);
  // Released before the result is checked, so success and failure both require a new init.
  reset();
  if (!ok) throw CardError(SW_WRONG_DATA);
  out.resize(static_cast<size_t>(len));
  return out;
}

// Without padding, the ECB and CBC rows need whole blocks, or final_block throws; the CFB and OFB
// rows take any length.
Bytes SymCipher::crypt(const CipherName& row, const Bytes& key, const Bytes& iv, bool encrypt, bool padding,
                       const Bytes& data) {
  SymCipher c;
  c.init(row, key, iv, encrypt, padding);
  Bytes out = c.update(data);
  append(out, c.final_block());
  return out;
}

}  // namespace sim_token
