// Hash objects and signatures over them.
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <algorithm>

#include "crypt_handles.h"

namespace platform_crypt {

namespace {

// Implements hash handles over an OpenSSL digest context, and signs or verifies the resulting
// digest with a container key or an imported public key. A handle stays open while data is added;
// the first step that needs the value closes it and keeps the digest for later calls, after which
// more data is refused. Signing and verifying both pass through the same OpenSSL context setup.
// Around it they convert between CryptoAPI's signature layout, reversed RSA bytes or fixed-width r
// and s, and the big-endian or DER form that OpenSSL uses.
bool Finish(HashHandle& hash) {
  // A digest context can be finalized only once, so later calls reuse the stored value.
  if (hash.finished) return true;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_DigestFinal_ex(hash.md, digest, &length)) return false;
  hash.value.assign(digest, digest + length);
  hash.finished = true;
  return true;
}

// RSA signatures are as long as the modulus, 256 bytes for 2048 bits. Other keys give two numbers
// of whole bytes: a 521-bit curve needs (521 + 7) / 8 = 66 bytes per number, 132 in total.
size_t SignatureSize(EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "RSA")) return static_cast<size_t>(EVP_PKEY_get_size(key));
  return static_cast<size_t>((EVP_PKEY_get_bits(key) + 7) / 8) * 2;
}

// r || s, each as long as half of size.
bool EcRawSignature(const Bytes& der, size_t size, Bytes* out) {
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (!sig) return false;
  out->assign(size, 0);
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig, &r, &s);
  // The padding keeps r and s at fixed positions even when a number has leading zero bytes; a
  // number too long for its half makes the conversion fail.
  bool ok = BN_bn2binpad(r, out->data(), static_cast<int>(size / 2)) > 0 &&
            BN_bn2binpad(s, out->data() + size / 2, static_cast<int>(size / 2)) > 0;
  ECDSA_SIG_free(sig);
  return ok;
}

// Inverse of EcRawSignature: splits raw in the middle, so callers must check that size fits the
// key first.
bool EcDerSignature(const BYTE* raw, size_t size, Bytes* out) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(raw, static_cast<int>(size / 2), nullptr);
  BIGNUM* s = BN_bin2bn(raw + size / 2, static_cast<int>(size / 2), nullptr);
  // The signature object now owns r and s; freeing it below frees them too.
  ECDSA_SIG_set0(sig, r, s);
  unsigned char* der = nullptr;
  *out = I2dBytes(i2d_ECDSA_SIG(sig, &der), &der);
  ECDSA_SIG_free(sig);
  return !out->empty();
}

// Prepares a key context for signing or verifying a finished digest; the caller frees it. Null
// means the key does not support the operation.
EVP_PKEY_CTX* SignContext(EVP_PKEY* key, const EVP_MD* md, bool noHashOid, bool sign) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  if (!ctx || (sign ? EVP_PKEY_sign_init(ctx) : EVP_PKEY_verify_init(ctx)) != 1) {
    EVP_PKEY_CTX_free(ctx);
    return nullptr;
  }
  if (EVP_PKEY_is_a(key, "RSA")) {
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    // With the digest named, OpenSSL wraps the hash in a DigestInfo carrying its algorithm
    // identifier. Without it the bare hash is padded, which is what CRYPT_NOHASHOID asks for. Both
    // sides must use the same choice or verification fails.
    if (!noHashOid) EVP_PKEY_CTX_set_signature_md(ctx, md);
  }
  return ctx;
}

}  // namespace

}  // namespace platform_crypt

using namespace platform_crypt;

BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash) {
  // Cleared before any check, so a failed call leaves a zero handle.
  if (phHash) *phHash = 0;
  auto prov = FindProv(hProv);
  if (!prov) return Fail(NTE_BAD_UID);
  if (!phHash) return Fail(ERROR_INVALID_PARAMETER);
  if (dwFlags) return Fail(NTE_BAD_FLAGS);
  // Keyed hashes are not supported: a key handle is refused, not ignored.
  if (hKey) return Fail(NTE_BAD_KEY);
  const EVP_MD* md = DigestForAlg(Algid);
  if (!md) return Fail(NTE_BAD_ALGID);
  auto hash = std::make_shared<HashHandle>();
  hash->md = EVP_MD_CTX_new();
  if (!hash->md || !EVP_DigestInit_ex(hash->md, md, nullptr)) return Fail(NTE_FAIL);
  hash->algid = Algid;
  // The hash keeps its provider context, because CryptSignHashW later takes the signing key from
  // that context's container.
  hash->prov = prov;
  *phHash = AddHash(hash);
  return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
  auto hash = FindHash(hHash);
  if (!hash) return Fail(NTE_BAD_HASH);
  if (dwFlags) return Fail(NTE_BAD_FLAGS);
  if (dwDataLen && !pbData) return Fail(ERROR_INVALID_PARAMETER);
  // Once the value was read, signed or verified, the digest is fixed.
  if (hash->finished) return Fail(NTE_BAD_HASH_STATE);
  if (dwDataLen && !EVP_DigestUpdate(hash->md, pbData, dwDataLen)) return Fail(NTE_FAIL);
  return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
  auto hash = FindHash(hHash);
  if (!hash) return Fail(NTE_BAD_HASH);
  if (dwFlags) return Fail(NTE_BAD_FLAGS);
  switch (dwParam) {
    case HP_ALGID:
      return CopyOut(&hash->algid, sizeof(ALG_ID), pbData, pdwDataLen);
    case HP_HASHSIZE: {
      DWORD size = static_cast<DWORD>(EVP_MD_CTX_get_size(hash->md));
      return CopyOut(&size, sizeof(size), pbData, pdwDataLen);
    }
    case HP_HASHVAL:
      // A size query answers from the algorithm alone and leaves the hash open, so data can still
      // be added after it.
      if (!pbData) {
        if (!pdwDataLen) return Fail(ERROR_INVALID_PARAMETER);
        *pdwDataLen = static_cast<DWORD>(EVP_MD_CTX_get_size(hash->md));
        return TRUE;
      }
      // Asking for the value closes the hash, even if the buffer then proves too short; a retry
      // gets the same stored digest.
      if (!Finish(*hash)) return Fail(NTE_FAIL);
      return CopyOut(hash->value.data(), hash->value.size(), pbData, pdwDataLen);
    default:
      return Fail(NTE_BAD_TYPE);
  }
}

BOOL CryptSignHashW(HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription, DWORD dwFlags, BYTE* pbSignature,
                    DWORD* pdwSigLen) {
  (void)szDescription;
  auto hash = FindHash(hHash);
  if (!hash) return Fail(NTE_BAD_HASH);
  if (!pdwSigLen) return Fail(ERROR_INVALID_PARAMETER);
  if (dwFlags & ~static_cast<DWORD>(CRYPT_NOHASHOID)) return Fail(NTE_BAD_FLAGS);
  // A context opened without a container has no private key to sign with.
  if (!hash->prov->container) return Fail(NTE_BAD_KEYSET);
  EVP_PKEY* key = hash->prov->container->GetKey(dwKeySpec, nullptr);
  if (!key) return Fail(NTE_NO_KEY);
  size_t size = SignatureSize(key);
  // Answered before Finish, so asking for the size or passing a short buffer does not close the
  // hash.
  if (!pbSignature || *pdwSigLen < size) {
    EVP_PKEY_free(key);
    *pdwSigLen = static_cast<DWORD>(size);
    return pbSignature ? Fail(ERROR_MORE_DATA) : TRUE;
  }
  bool ok = Finish(*hash);
  Bytes signature;
  EVP_PKEY_CTX* ctx = ok ? SignContext(key, EVP_MD_CTX_get0_md(hash->md), dwFlags & CRYPT_NOHASHOID, true) : nullptr;
  size_t length = 0;
  // The first call gives only the maximum length. A DER-encoded ECDSA signature is often shorter,
  // so the buffer is cut to the real length after the second call.
  ok = ctx && EVP_PKEY_sign(ctx, nullptr, &length, hash->value.data(), hash->value.size()) == 1;
  if (ok) {
    signature.resize(length);
    ok = EVP_PKEY_sign(ctx, signature.data(), &length, hash->value.data(), hash->value.size()) == 1;
    signature.resize(length);
  }
  EVP_PKEY_CTX_free(ctx);
  // Read before the key reference is released, as the layout conversion below still depends on it.
  bool rsa = EVP_PKEY_is_a(key, "RSA");
  EVP_PKEY_free(key);
  if (!ok) return Fail(NTE_FAIL);
  if (rsa) {
    // OpenSSL writes the RSA number most significant byte first; CryptoAPI keeps it least
    // significant byte first.
    std::reverse(signature.begin(), signature.end());
  } else {
    Bytes raw;
    if (!EcRawSignature(signature, size, &raw)) return Fail(NTE_FAIL);
    signature.swap(raw);
  }
  return CopyOut(signature.data(), signature.size(), pbSignature, pdwSigLen);
}

BOOL CryptVerifySignatureW(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen, HCRYPTKEY hPubKey,
                           LPCWSTR szDescription, DWORD dwFlags) {
  (void)szDescription;
  auto hash = FindHash(hHash);
  if (!hash) return Fail(NTE_BAD_HASH);
  auto key = FindKey(hPubKey);
  if (!key) return Fail(NTE_BAD_KEY);
  if (!pbSignature) return Fail(ERROR_INVALID_PARAMETER);
  if (!Finish(*hash)) return Fail(NTE_FAIL);
  Bytes signature(pbSignature, pbSignature + dwSigLen);
  if (EVP_PKEY_is_a(key->key, "RSA")) {
    std::reverse(signature.begin(), signature.end());
  } else {
    Bytes der;
    // The exact length is required because the split between r and s is simply the middle: 64
    // bytes for a 256-bit curve.
    if (signature.size() != SignatureSize(key->key) || !EcDerSignature(signature.data(), signature.size(), &der)) {
      return Fail(NTE_BAD_SIGNATURE);
    }
    signature.swap(der);
  }
  EVP_PKEY_CTX* ctx = SignContext(key->key, EVP_MD_CTX_get0_md(hash->md), dwFlags & CRYPT_NOHASHOID, false);
  bool ok = ctx && EVP_PKEY_verify(ctx, signature.data(), signature.size(), hash->value.data(), hash->value.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  // A failed verification leaves entries in the thread's OpenSSL error queue, which could mislead
  // later calls.
  ERR_clear_error();
  return ok ? TRUE : Fail(NTE_BAD_SIGNATURE);
}

BOOL CryptDestroyHash(HCRYPTHASH hHash) { return RemoveHash(hHash) ? TRUE : Fail(NTE_BAD_HASH); }
